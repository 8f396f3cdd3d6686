// Named blobs of transfers and items.

#include "engine/transfer/storage_helpers.h"
#include "pkg/errors/codes.h"

namespace vusk::transfer {

// Deletes TransferMetadata rows and then TransferItemMetadata rows whose TransferID is in neither
// Uploads nor Downloads. A failure of the first delete returns before the second is tried. Both go
// by transfer, so the metadata of a missing item stays while its transfer exists.
errors::ErrorPtr deleteOrphanedTransferAndItemMetadata(storage::Tx& tx) {
  auto r = tx.Exec(
      "DELETE FROM TransferMetadata WHERE TransferID NOT IN (SELECT TransferID FROM Uploads) "
      "AND TransferID NOT IN (SELECT TransferID FROM Downloads)");
  if (r.err)
    return storage::DBError("failed to cleanup orphaned transfer metadata", r.err, errors::kCodeDelete);
  r = tx.Exec(
      "DELETE FROM TransferItemMetadata WHERE TransferID NOT IN (SELECT TransferID FROM Uploads) "
      "AND TransferID NOT IN (SELECT TransferID FROM Downloads)");
  if (r.err) {
    return storage::DBError("failed to cleanup orphaned transfer item metadata", r.err, errors::kCodeDelete);
  }
  return nullptr;
}

}  // namespace vusk::transfer
