/*
 * Takes one queue off a watched path and ends the watch once it has lost its last queue. Both
 * removals walk the path's segments down from the root. A directory node met above the path covers
 * it, so the queue is taken from that node's tables and no watch is touched. Otherwise the queue
 * goes from the path's own node, and with the last one the node is cleared away or made
 * intermediate and its watch stopped through the root's service. A removed folder hands the
 * registrations it still holds back to the tree.
 */
#include <string_view>

#include "engine/filewatcher/node/node.h"
#include "pkg/errors/error.h"

namespace vusk::filewatcher::node {

namespace {

// Removes one occurrence of queue from the entry of path; the entry goes when it is empty.
// The caller holds the node's lock.
base::FailurePtr removeFromEntry(std::map<std::string, Sinks>& entries, const std::string& path,
                                 const EventSinkPtr& queue) {
  auto it = entries.find(path);
  if (it == entries.end()) return ErrChannelNotFound();
  int idx = getChannelIndex(it->second, queue);
  if (idx < 0) return ErrChannelNotFound();
  it->second.erase(it->second.begin() + idx);
  // An entry left empty would still make the map non-empty, and RemoveDirectoryWatch tests the
  // maps to see whether there is anything to give back.
  if (it->second.empty()) entries.erase(it);
  return nullptr;
}

}  // namespace

base::FailurePtr RemoveFileWatch(const std::shared_ptr<rootNode>& root, const std::string& path,
                                 const EventSinkPtr& queue, RegistryLock* lk) {
  // The tree may change during the wait for a start, so each round walks again from the root
  // instead of trusting the node found before.
  for (;;) {
    auto segs = splitPath(path);
    Node* cur = root.get();
    NodePtr child;
    for (const auto& seg : segs) {
      child = cur->Child(seg);
      if (!child) return ErrNodeNotFound();
      // The tables are keyed by full path: with a folder watched at /data/in, removing
      // /data/in/a/f ends the walk at the segment "in" and looks up the whole path there.
      if (child->kind() == Node::Kind::kDirectory) {
        auto d = std::static_pointer_cast<directoryNode>(child);
        std::lock_guard lk2(d->entryLock);
        return removeFromEntry(d->files, path, queue);
      }
      cur = child.get();
    }
    // Still null when the path gave no segments, as an empty path does.
    if (!child) return ErrNodeNotFound();
    if (child->kind() != Node::Kind::kFile) return ErrNodeIsIntermediary();
    auto f = std::static_pointer_cast<fileNode>(child);
    if (f->starting) {
      if (!waitForStarts(root, lk, false)) return ErrNodeStarting();
      continue;
    }
    {
      std::lock_guard lk2(f->registeredLock);
      int idx = getChannelIndex(f->registered, queue);
      if (idx < 0) return ErrChannelNotFound();
      f->registered.erase(f->registered.begin() + idx);
      if (!f->registered.empty()) return nullptr;
    }
    // Out of the tree before its watch stops: a registration of the path from here on starts a
    // watch of its own, and this one has no queue left to deliver to.
    if (!f->children().empty()) {
      // Registrations below this file are reached through its node, so a node without a watch
      // takes its place.
      replaceWithIntermediate(f);
    } else {
      cleanupEmptyNodeChain(f.get());
    }
    const WatchID id = f->watch;
    // Stop may wait for a delivery under way, so a lock handed in is let go around it and is held
    // again on return.
    if (lk) lk->unlock();
    root->service().Stop(id);
    if (lk) lk->lock();
    return nullptr;
  }
}

base::FailurePtr RemoveDirectoryWatch(const std::shared_ptr<rootNode>& root, const std::string& path,
                                      const EventSinkPtr& queue) {
  auto segs = splitPath(path);
  Node* cur = root.get();
  NodePtr child;
  for (size_t i = 0; i < segs.size(); ++i) {
    child = cur->Child(segs[i]);
    if (!child) return ErrNodeNotFound();
    // The last segment is left out: a directory node there is the folder itself, and losing its
    // own last queue must end the watch.
    if (child->kind() == Node::Kind::kDirectory && i + 1 < segs.size()) {
      auto d = std::static_pointer_cast<directoryNode>(child);
      std::lock_guard lk(d->entryLock);
      return removeFromEntry(d->directories, path, queue);
    }
    cur = child.get();
  }
  if (!child) return ErrNodeNotFound();
  if (child->kind() == Node::Kind::kIntermediate) return ErrNodeIsIntermediary();
  if (child->kind() == Node::Kind::kFile) return ErrNodeIsFile();
  auto d = std::static_pointer_cast<directoryNode>(child);
  {
    std::lock_guard lk(d->entryLock);
    auto it = d->directories.find(d->Path());
    if (it == d->directories.end()) return ErrChannelNotFound();
    int idx = getChannelIndex(it->second, queue);
    if (idx < 0) return ErrChannelNotFound();
    it->second.erase(it->second.begin() + idx);
    // Another queue on the folder itself keeps the watch; entries for paths below do not, and are
    // given back further down.
    if (!it->second.empty()) return nullptr;
    d->directories.erase(it);
  }
  root->service().Stop(d->watch);
  std::map<std::string, Sinks> dirs;
  std::map<std::string, Sinks> files;
  {
    std::lock_guard lk(d->entryLock);
    dirs.swap(d->directories);
    files.swap(d->files);
  }
  if (dirs.empty() && files.empty()) {
    cleanupEmptyNodeChain(d.get());
    return nullptr;
  }
  // Give back what the folder took over: folders first, so that a file inside a folder given
  // back goes under that folder's new watch.
  constexpr std::string_view kGiveBackUnreported =
      "the removal succeeded; a watch given back has no caller to tell";
  // A path registered below a directory node lands in that node's tables, so the node has to leave
  // the tree before anything is given back.
  auto in = replaceWithIntermediate(d);
  for (const auto& [p, sinks] : dirs) {
    for (const auto& q : sinks) errors::Ignore(GiveBackWatch(root, p, q, true), kGiveBackUnreported);
  }
  for (const auto& [p, sinks] : files) {
    for (const auto& q : sinks) errors::Ignore(GiveBackWatch(root, p, q, false), kGiveBackUnreported);
  }
  // With nothing below it the intermediate serves no one. It is cleared only while its parent
  // still holds this very node under that segment.
  if (in->children().empty() && in->Parent() != nullptr && in->Parent()->Child(in->PathSegment()) == in) {
    cleanupEmptyNodeChain(in.get());
  }
  return nullptr;
}

}  // namespace vusk::filewatcher::node
