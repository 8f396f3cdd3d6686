#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "pkg/base/checked_mutex.h"
#include "pkg/base/context.h"
#include "pkg/base/failure.h"
#include "pkg/errors/error.h"

namespace vusk::transfer {

// A context together with the operation that cancels it.
struct CancellableContext {
  base::Context Context;
  base::CancelFunc Cancel;
};

// Cancellable contexts of the transfer engines: one per transfer and run key, and one per item
// below such a transfer context, so that one run, one transfer or one item can be stopped without
// touching the others.
class ContextManager {
 public:
  virtual ~ContextManager() = default;

  // Cancels every context of the transfer, whatever its key; false when it has none.
  virtual bool CancelAllTransferContexts(const std::string& transferID) = 0;
  // Cancels the transfer context of one key and its item contexts; false when there is none.
  virtual bool CancelTransferContext(const std::string& transferID, const std::string& transferKey) = 0;
  // Cancels the item's contexts under every key; false when none was cancelled.
  virtual bool CancelTransferItemContext(const std::string& transferID, const std::string& itemID) = 0;
  // A new item context below the transfer context of that key; refused when there is no such
  // transfer context or the item already has one under that key.
  virtual errors::Result<base::Context> CreateTransferItemContext(const std::string& transferID,
                                                                  const std::string& transferKey,
                                                                  const std::string& itemID) = 0;
  // The transfer context of that key (also a cancelled one that has not been removed), made when
  // there is none.
  virtual base::Context GetOrCreateTransferContext(const std::string& transferID, const std::string& key) = 0;

  // A pause or a delete of the transfer: every context of it is cancelled and the stop counted,
  // so a start asked for before it and not yet running also stops (StartTransferContext).
  virtual void StopTransfer(const std::string& transferID) = 0;
  // How many stops the transfer has had: a start takes it when it is asked for.
  virtual uint64_t Stops(const std::string& transferID) = 0;
  // GetOrCreateTransferContext for a start that saw stopsSeen stops: cancelled when a stop came
  // since, so the user's last command wins however late the start's task runs.
  virtual base::Context StartTransferContext(const std::string& transferID, const std::string& key,
                                             uint64_t stopsSeen) = 0;
};

using ContextManagerPtr = std::shared_ptr<ContextManager>;

class DefaultContextManager final : public ContextManager {
 public:
  explicit DefaultContextManager(const base::Context& rootCtx);
  DefaultContextManager(const DefaultContextManager&) = delete;
  DefaultContextManager& operator=(const DefaultContextManager&) = delete;

  bool CancelAllTransferContexts(const std::string& transferID) override;
  bool CancelTransferContext(const std::string& transferID, const std::string& transferKey) override;
  bool CancelTransferItemContext(const std::string& transferID, const std::string& itemID) override;
  errors::Result<base::Context> CreateTransferItemContext(const std::string& transferID,
                                                          const std::string& transferKey,
                                                          const std::string& itemID) override;
  base::Context GetOrCreateTransferContext(const std::string& transferID, const std::string& key) override;
  void StopTransfer(const std::string& transferID) override;
  uint64_t Stops(const std::string& transferID) override;
  base::Context StartTransferContext(const std::string& transferID, const std::string& key,
                                     uint64_t stopsSeen) override;

 private:
  // Under mu_.
  const CancellableContext& getOrCreateLocked(const std::string& transferID, const std::string& key);

  template <class V>
  using ByKey = std::map<std::string, V>;

  base::CheckedMutex mu_{"transfer context lock"};
  base::Context ctx_;
  base::CancelFunc cancel_;
  // transfer id -> key -> context
  ByKey<ByKey<CancellableContext>> transferCtxts_;
  // transfer id -> key -> item id -> context
  ByKey<ByKey<ByKey<CancellableContext>>> itemCtxts_;
  // transfer id -> stops; one number per transfer ever stopped
  ByKey<uint64_t> stops_;
};

// A manager whose root is derived from rootCtx: cancelling rootCtx cancels all of its contexts.
ContextManagerPtr NewContextManager(const base::Context& rootCtx);

}  // namespace vusk::transfer
