#pragma once

// Package-internal: the schema operations of the transfer tables, shared by the helpers and the
// migration steps. Each takes the schema job's transaction.

#include <map>
#include <string>
#include <vector>

#include "engine/transfer/upload.h"
#include "pkg/errors/error.h"
#include "pkg/storage/migrate.h"
#include "pkg/storage/sqlite.h"

namespace vusk::transfer {

inline constexpr int kTransferDBVersion = 15;

// The version table's texts.
storage::VersionTable transferVersionTable();
// Step number -> step, filled once.
const storage::Migrations& migrations();

// "CREATE INDEX IF NOT EXISTS ix_<table>_<fields with , as _> ON <table>(<fields>)"; the plain
// failure "failed to add index to <table> for <fields>: <engine>" that callers code.
base::FailurePtr addIndex(storage::Tx& tx, const std::string& table, const std::string& fields);
// Adds a TEXT column defaulting to ''; a column that already exists counts as added.
base::FailurePtr addTextColumn(storage::Tx& tx, const std::string& table, const std::string& column);

errors::ErrorPtr createTransferVersionTable(storage::Tx& tx);
errors::ErrorPtr createDownloadsTable(storage::Tx& tx);
errors::ErrorPtr createUploadsTable(storage::Tx& tx);
errors::ErrorPtr createUploadProgressPublishersTable(storage::Tx& tx);
errors::ErrorPtr createUploadEmptyDirsTableV1(storage::Tx& tx);
errors::ErrorPtr createUploadEmptyDirsTableV2(storage::Tx& tx);
errors::ErrorPtr createTransferItemsTableV1(storage::Tx& tx);
errors::ErrorPtr createTransferItemsTableV2(storage::Tx& tx);
errors::ErrorPtr createTransferMetadataTable(storage::Tx& tx);
errors::ErrorPtr createTransferItemMetadataTable(storage::Tx& tx);
errors::ErrorPtr createTransferChunksHashVerifiedTable(storage::Tx& tx);

// The rows of the first UploadEmptyDirs layout by upload id (each upload's in the order read);
// the table is dropped. No table gives no rows and drops nothing.
errors::Result<std::map<std::string, std::vector<EmptyDirectory>>> getEmptyDirsAndDropTable(storage::Tx& tx);
// Copies TransferItemsOld into the second TransferItems layout, Directory becoming FileKind.
errors::ErrorPtr migrateDirectoryBooleanToFileKind(storage::Tx& tx);
errors::ErrorPtr deleteOrphanedUploadProgressPublishers(storage::Tx& tx);
errors::ErrorPtr deleteOrphanedTransferAndItemMetadata(storage::Tx& tx);

}  // namespace vusk::transfer
