#pragma once

// Stored transfers for the benchmarks that need many: written straight into the transfer tables.

#include <fmt/format.h>

#include <cstdint>
#include <string>

#include "pkg/errors/codes.h"
#include "pkg/storage/storage.h"

namespace vusk::bench {

// Stored finished transfers written straight into the tables in one transaction (the row layout
// of the store's own saves), half uploads and half downloads, each with one file item, started a
// second apart and interleaved.
inline errors::ErrorPtr FillStored(storage::Manager& db, int64_t count) {
  auto err = db.QueueAndWait([count](storage::Tx& tx) -> storage::WorkResult {
    const char* kNumbers = "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?) ";
    const char* kStart = "strftime('%Y-%m-%d %H:%M:%S+00:00', 1709528760 + i, 'unixepoch')";
    const std::string statements[] = {
        fmt::format(
            "INSERT INTO Uploads (TransferID, State, Size, Progress, ErrorCode, ErrorText, Start, End, "
            "UploadType, OwnerID, Name, Description, PackageID, PackageName, PackageToken) {}"
            "SELECT 'stored-' || i, 'complete', 4096, 4096, 0, '', {}, {}, 0, 'team', 'stored-' || i, "
            "'', 'pkg-' || i, 'Package', 'tok' FROM n WHERE i % 2 = 0",
            kNumbers, kStart, kStart),
        fmt::format(
            "INSERT INTO Downloads (TransferID, State, Size, Progress, ErrorCode, ErrorText, Start, End, "
            "Name, Description, DownloadType, PackageID, PackageName, PackageToken, LinkID, LinkSecret, "
            "LinkPassword, DstFolder) {}"
            "SELECT 'stored-' || i, 'complete', 4096, 4096, 0, '', {}, {}, 'stored-' || i, '', 0, "
            "'pkg-' || i, 'Package', 'tok', 'link', 'secret', '', '/tmp/stored-' || i FROM n "
            "WHERE i % 2 = 1",
            kNumbers, kStart, kStart),
        fmt::format(
            "INSERT INTO TransferItems (ItemID, TransferID, State, Path, PackagePath, FileID, ModTime, "
            "FileKind, Size, ErrorCode, ErrorText, Progress) {}"
            "SELECT 'item-' || i, 'stored-' || i, 'complete', '/tmp/stored-' || i || '/one.bin', "
            "'one.bin', 'file-' || i, {}, 'file', 4096, 0, '', '[{{\"start\":0,\"end\":4095}}]' FROM n",
            kNumbers, kStart)};
    for (const std::string& sql : statements) {
      if (auto r = tx.Exec(sql, count); r.err) {
        return {errors::New(r.err, errors::kCodeInsert)};
      }
    }
    return {};
  });
  return err;
}

}  // namespace vusk::bench
