/*
 * Hands out cancellable contexts in a tree: the manager's own root, below it one per transfer and
 * key, and below those one per item. A single mutex guards the two maps of contexts and the stop
 * counts. The cancelling methods take entries out of the maps under the lock and cancel them after
 * it is released. Stop counts outlive the contexts, which lets a start that was asked for before a
 * stop, but runs after it, come out cancelled.
 */
#include "engine/transfer/context_manager.h"

#include <fmt/format.h>

#include <vector>

namespace vusk::transfer {

namespace {

// Cancels after the manager's lock is gone: a context's cancel runs its OnCancel callbacks on
// the cancelling thread, and none of them may find the manager locked. The contexts travel
// with their cancels: a cancel only reaches a context that somebody still holds.
void CancelAll(const std::vector<CancellableContext>& cancels) {
  for (const auto& c : cancels) c.Cancel();
}

}  // namespace

// The manager gets a child of rootCtx, so a cancel of rootCtx reaches every context made here.
DefaultContextManager::DefaultContextManager(const base::Context& rootCtx) {
  std::tie(ctx_, cancel_) = base::WithCancel(rootCtx);
}

base::Context DefaultContextManager::GetOrCreateTransferContext(const std::string& transferID,
                                                                const std::string& key) {
  std::lock_guard lk(mu_);
  return getOrCreateLocked(transferID, key).Context;
}

// The lookup and the count check share one lock. A stop is therefore either counted already, and
// the context is cancelled here, or it comes later and finds the context in the map. With
// stopsSeen 0 and one stop since, 1 differs from 0 and the start gets a cancelled context.
base::Context DefaultContextManager::StartTransferContext(const std::string& transferID,
                                                          const std::string& key, uint64_t stopsSeen) {
  CancellableContext stale;
  {
    std::lock_guard lk(mu_);
    const CancellableContext& c = getOrCreateLocked(transferID, key);
    auto s = stops_.find(transferID);
    if ((s == stops_.end() ? 0 : s->second) == stopsSeen) return c.Context;
    // Copied, since the reference into the map may dangle once the lock is released. The entry
    // itself stays in the map, cancelled, until one of the cancel methods removes it.
    stale = c;
  }
  stale.Cancel();  // outside the lock, as every cancel here
  return stale.Context;
}

// The count must go up before the cancel. In the other order, a start with the old count could
// slip in between the two and keep running.
void DefaultContextManager::StopTransfer(const std::string& transferID) {
  {
    std::lock_guard lk(mu_);
    ++stops_[transferID];
  }
  // Takes mu_ itself, so it is called after the block above has released it.
  CancelAllTransferContexts(transferID);
}

uint64_t DefaultContextManager::Stops(const std::string& transferID) {
  std::lock_guard lk(mu_);
  auto s = stops_.find(transferID);
  return s == stops_.end() ? 0 : s->second;
}

// The returned reference is good only while the caller holds mu_. The first line may add an empty
// map for the transfer, which the emplace then fills.
const CancellableContext& DefaultContextManager::getOrCreateLocked(const std::string& transferID,
                                                                   const std::string& key) {
  auto& byKey = transferCtxts_[transferID];
  auto it = byKey.find(key);
  if (it != byKey.end()) return it->second;
  auto [ctx, cancel] = base::WithCancel(ctx_);
  return byKey.emplace(key, CancellableContext{ctx, std::move(cancel)}).first->second;
}

errors::Result<base::Context> DefaultContextManager::CreateTransferItemContext(const std::string& transferID,
                                                                               const std::string& transferKey,
                                                                               const std::string& itemID) {
  std::lock_guard lk(mu_);
  auto t = transferCtxts_.find(transferID);
  // Checked before itemCtxts_ is indexed, so a refused call leaves no empty maps behind.
  if (t == transferCtxts_.end() || !t->second.contains(transferKey)) {
    return errors::New("root transfer context not found", errors::kCodeContextCancelled);
  }
  auto& items = itemCtxts_[transferID][transferKey];
  if (items.contains(itemID)) {
    return errors::New(fmt::format("item {} ctx already exists", itemID), errors::kCodeContextCancelled);
  }
  auto [ctx, cancel] = base::WithCancel(t->second.at(transferKey).Context);
  items.emplace(itemID, CancellableContext{ctx, std::move(cancel)});
  return ctx;
}

bool DefaultContextManager::CancelTransferContext(const std::string& transferID,
                                                  const std::string& transferKey) {
  std::vector<CancellableContext> cancels;
  {
    std::lock_guard lk(mu_);
    auto t = transferCtxts_.find(transferID);
    if (t == transferCtxts_.end()) return false;
    auto k = t->second.find(transferKey);
    if (k == t->second.end()) return false;
    // Moved out before the erase, so that the context is still held when CancelAll runs.
    cancels.push_back(std::move(k->second));
    t->second.erase(k);
    if (t->second.empty()) transferCtxts_.erase(t);
    // The item contexts are children of the transfer context and end with it.
    auto i = itemCtxts_.find(transferID);
    if (i != itemCtxts_.end()) {
      // Without this, the item ids would still count as taken once the same key is used again.
      i->second.erase(transferKey);
      if (i->second.empty()) itemCtxts_.erase(i);
    }
  }
  CancelAll(cancels);
  return true;
}

bool DefaultContextManager::CancelAllTransferContexts(const std::string& transferID) {
  std::vector<CancellableContext> cancels;
  {
    std::lock_guard lk(mu_);
    auto t = transferCtxts_.find(transferID);
    if (t == transferCtxts_.end()) return false;
    for (auto& [key, c] : t->second) cancels.push_back(std::move(c));
    transferCtxts_.erase(t);
    // No separate cancels are needed for the items, which are children of the contexts cancelled
    // below.
    itemCtxts_.erase(transferID);
  }
  CancelAll(cancels);
  return true;
}

bool DefaultContextManager::CancelTransferItemContext(const std::string& transferID,
                                                      const std::string& itemID) {
  std::vector<CancellableContext> cancels;
  {
    std::lock_guard lk(mu_);
    auto t = itemCtxts_.find(transferID);
    if (t == itemCtxts_.end()) return false;
    // One item may be present under several keys, so each of them is searched.
    for (auto k = t->second.begin(); k != t->second.end();) {
      auto i = k->second.find(itemID);
      if (i != k->second.end()) {
        cancels.push_back(std::move(i->second));
        k->second.erase(i);
      }
      // Erasing invalidates k, so the loop goes on from the iterator that erase returns; keys left
      // without items are dropped on the way.
      k = k->second.empty() ? t->second.erase(k) : std::next(k);
    }
    if (t->second.empty()) itemCtxts_.erase(t);
  }
  CancelAll(cancels);
  return !cancels.empty();
}

ContextManagerPtr NewContextManager(const base::Context& rootCtx) {
  return std::make_shared<DefaultContextManager>(rootCtx);
}

}  // namespace vusk::transfer
