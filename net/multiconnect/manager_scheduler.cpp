/*
 * Chooses the interface that carries a new connection, from its weight in the given direction, the
 * chunks still queued and the connections already open. selectDialer first drops interfaces not
 * worth using; if no connection is open it takes turns through roundRobinDialerSelection,
 * otherwise it goes by the open counts and clears the turn history. Each direction has its own
 * history and lock; Mutex_ is not taken here.
 */
#include <algorithm>
#include <limits>

#include "net/multiconnect/manager.h"

namespace vusk::multiconnect {

namespace {

int64_t Weight(const MPInterface& i, direction dir) {
  return dir == direction::outgoing ? i.OutgoingWeight : i.IncomingWeight;
}

// count must not be zero; both callers deal with unused interfaces before they compare.
double PerConnection(int64_t weight, int64_t count) {
  return static_cast<double>(weight) / static_cast<double>(count);
}

}  // namespace

ChunkCtxVars parseChunkCtxVars(const transport::DialRequest& req) {
  if (req.chunk == nullptr || !req.chunk->iface_id_callback) return {};
  return {req.chunk->chunk_index, req.chunk->queued_chunks, req.chunk->iface_id_callback};
}

Manager::Selection Manager::selectDialer(direction dir, int64_t chunkIndex, int64_t queuedChunks) {
  if (!multiconnectEnabled_ || ifaces_.empty()) return {&defaultDialer_, std::nullopt, nullptr};
  std::vector<const MPInterface*> candidates;
  const MPInterface* fastest = nullptr;
  for (const auto& [id, iface] : ifaces_) {
    candidates.push_back(&iface);
    // Ties keep the earlier one, and switched-off interfaces compete too.
    if (fastest == nullptr || Weight(iface, dir) > Weight(*fastest, dir)) fastest = &iface;
  }
  // Leave out the interfaces too slow to matter for the chunks left, and those switched off;
  // the fastest always stays.
  double bound = static_cast<double>(queuedChunks - chunkIndex + 1);
  // With index 6 and 10 queued the bound is 5, so a weight of 1 stays beside a fastest of 4; at
  // index 8 it is 3 and the slow one goes.
  std::erase_if(candidates, [&](const MPInterface* c) {
    if (c == fastest) return false;
    auto sw = enabledDialers_.find(mpiface::InterfaceID(c->Iface));
    if (sw == enabledDialers_.end() || !sw->second) return true;
    // In floating point 0/0 gives NaN, which is not above the bound, so without any weights all
    // enabled interfaces stay, while weight 0 beside a positive one gives infinity and drops out.
    double quotient = static_cast<double>(Weight(*fastest, dir)) / static_cast<double>(Weight(*c, dir));
    return quotient > bound;
  });

  auto& status = dir == direction::outgoing ? outgoingStatusInterface_ : incomingStatusInterface_;
  std::map<std::string, int64_t> counts;
  if (status) counts = status->NetworkInterfaceFlowCount();
  bool any = std::any_of(counts.begin(), counts.end(), [](const auto& e) { return e.second > 0; });
  if (!any) {
    auto [chosen, err] = roundRobinDialerSelection(dir, candidates);
    if (err) return {nullptr, std::nullopt, err};
    // chosen is a copy that ends with this block, so the dialer's address is taken from ifaces_
    // instead.
    const MPInterface& live = ifaces_.at(mpiface::InterfaceID(chosen.Iface));
    return {&live.Dialer, live, nullptr};
  }
  roundRobinClearHistory(dir);
  auto open = [&](const MPInterface* i) {
    auto it = counts.find(mpiface::InterfaceID(i->Iface));
    return it == counts.end() ? int64_t{0} : it->second;
  };
  const MPInterface* pick = nullptr;
  if (open(fastest) == 0) {
    pick = fastest;
  } else {
    for (const auto* c : candidates) {
      if (open(c) == 0) {
        pick = c;
        break;
      }
    }
  }
  // Every candidate is busy here. Weights 6 and 2 with 2 and 1 open give 3 against 2, so the first
  // is picked.
  if (pick == nullptr) {
    std::stable_sort(candidates.begin(), candidates.end(), [&](const MPInterface* a, const MPInterface* b) {
      return PerConnection(Weight(*a, dir), open(a)) > PerConnection(Weight(*b, dir), open(b));
    });
    pick = candidates.front();
  }
  return {&pick->Dialer, *pick, nullptr};
}

base::Result<MPInterface> Manager::roundRobinDialerSelection(
    direction dir, const std::vector<const MPInterface*>& candidates) {
  std::lock_guard lk(dir == direction::outgoing ? outgoingRRLock_ : incomingRRLock_);
  auto& history = dir == direction::outgoing ? outgoingRRHistory_ : incomingRRHistory_;
  if (candidates.empty()) return {{}, base::NewFailure("no ifaces")};
  auto count = [&](const MPInterface* i) {
    auto it = history.find(mpiface::InterfaceID(i->Iface));
    return it == history.end() ? int64_t{0} : it->second;
  };
  std::vector<const MPInterface*> order = candidates;
  // Unused interfaces come first in their given order, then the highest weight per use. Weights 3
  // and 1 give A, B, A, A: the last choice compares 3/2 with 1/1.
  std::stable_sort(order.begin(), order.end(), [&](const MPInterface* a, const MPInterface* b) {
    int64_t ca = count(a);
    int64_t cb = count(b);
    if ((ca == 0) != (cb == 0)) return ca == 0;
    if (ca == 0) return false;
    return PerConnection(Weight(*a, dir), ca) > PerConnection(Weight(*b, dir), cb);
  });
  // Counted at the choice, whether or not the dial later succeeds.
  ++history[mpiface::InterfaceID(order.front()->Iface)];
  return {*order.front(), nullptr};
}

void Manager::roundRobinClearHistory(direction dir) {
  std::lock_guard lk(dir == direction::outgoing ? outgoingRRLock_ : incomingRRLock_);
  (dir == direction::outgoing ? outgoingRRHistory_ : incomingRRHistory_).clear();
}

std::map<std::string, int64_t> Manager::roundRobinHistory(direction dir) {
  std::lock_guard lk(dir == direction::outgoing ? outgoingRRLock_ : incomingRRLock_);
  return dir == direction::outgoing ? outgoingRRHistory_ : incomingRRHistory_;
}

}  // namespace vusk::multiconnect
