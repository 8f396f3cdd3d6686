#include <optional>

#include "engine/filewatcher/node/node.h"

namespace vusk::filewatcher::node {

namespace {

std::string childPath(const Node& parent, const std::string& segment) {
  if (parent.kind() == Node::Kind::kRoot) return "/" + segment;
  return parent.Path() + "/" + segment;
}

void append(std::map<std::string, Sinks>& to, const std::string& path, const Sinks& sinks) {
  auto& list = to[path];
  list.insert(list.end(), sinks.begin(), sinks.end());
}

// Walks to the parent of the path's last node, making intermediate nodes on the way. A
// directory node met on the way is returned instead: the path lies inside its watch. A file node
// on the way refuses a new registration (or, starting, holds it back); a registration given back
// was there before that file and passes, kept below it as registrations below a file are.
struct Walk {
  Node* parent = nullptr;
  std::shared_ptr<directoryNode> covering;
  bool busy = false;  // a file node starting on the way: it may yet go
  base::FailurePtr err;
};

Walk walkToParent(const std::shared_ptr<rootNode>& root, const std::vector<std::string>& segs,
                  bool givenBack) {
  Walk w;
  Node* cur = root.get();
  for (size_t i = 0; i + 1 < segs.size(); ++i) {
    NodePtr child = cur->Child(segs[i]);
    if (!child) {
      child = std::make_shared<intermediateNode>(childPath(*cur, segs[i]), segs[i], cur);
      cur->setChild(segs[i], child);
    } else if (child->kind() == Node::Kind::kFile && !givenBack) {
      if (static_cast<const fileNode&>(*child).starting) {
        w.busy = true;
      } else {
        w.err = ErrParentIsFile();
      }
      return w;
    } else if (child->kind() == Node::Kind::kDirectory) {
      w.covering = std::static_pointer_cast<directoryNode>(child);
      return w;
    }
    cur = child.get();
  }
  w.parent = cur;
  return w;
}

using Added = base::Result<NodePtr>;

// The walk both additions begin with. A path inside a watched folder is registered in that
// folder's map `entries` and the addition is done. A starting node met on the way gives
// nothing, with w.busy set: the caller waits for it.
std::optional<Added> beginAdd(const std::shared_ptr<rootNode>& root, const std::string& path,
                              const EventSinkPtr& queue, std::map<std::string, Sinks> directoryNode::*entries,
                              std::vector<std::string>& segs, Walk& w, bool givenBack) {
  segs = splitPath(path);
  if (segs.empty()) return Added{nullptr, ErrNodeNotFound()};
  w = walkToParent(root, segs, givenBack);
  if (w.err) return Added{nullptr, w.err};
  if (w.busy) return std::nullopt;
  if (w.covering) {
    std::lock_guard lk(w.covering->entryLock);
    ((*w.covering).*entries)[path].push_back(queue);
    return Added{w.covering, nullptr};
  }
  return std::nullopt;
}

Added addFile(const std::shared_ptr<rootNode>& root, const std::string& path, const EventSinkPtr& queue,
              RegistryLock* lk, bool givenBack) {
  for (;;) {
    std::vector<std::string> segs;
    Walk w;
    if (auto done = beginAdd(root, path, queue, &directoryNode::files, segs, w, givenBack)) return *done;
    const std::string& last = segs.back();
    NodePtr child = w.busy ? nullptr : w.parent->Child(last);
    auto f =
        child && child->kind() == Node::Kind::kFile ? std::static_pointer_cast<fileNode>(child) : nullptr;
    // A second registration of a path whose watch is starting waits for it, then joins it.
    if (w.busy || (f && f->starting) || (!f && lk != nullptr && root->folderWaits > 0)) {
      if (!waitForStarts(root, lk, false)) return {nullptr, ErrNodeStarting()};
      continue;
    }
    if (f) {
      std::lock_guard lk2(f->registeredLock);
      f->registered.push_back(queue);
      return {f, nullptr};
    }
    if (child && child->kind() == Node::Kind::kDirectory) return {nullptr, ErrDirNodeExists()};

    f = std::make_shared<fileNode>(path, last, w.parent);
    f->registered.push_back(queue);
    // Registrations below stay reachable through the file node for their own removal.
    if (child) {
      for (const auto& [seg, c] : child->children()) {
        c->setParent(f.get());
        f->setChild(seg, c);
      }
    }
    w.parent->setChild(last, f);
    f->starting = true;
    std::weak_ptr<fileNode> weak = f;
    if (lk) lk->unlock();
    auto [id, err] = root->service().Start(path, false, [weak](const Event& e) {
      if (auto n = weak.lock()) n->deliver(e);
    });
    if (lk) lk->lock();
    f->starting = false;
    root->settled.notify_all();
    if (err) {
      // As it was: the registrations below under an intermediate node again.
      if (!f->children().empty()) {
        replaceWithIntermediate(f);
      } else {
        cleanupEmptyNodeChain(f.get());
      }
      return {nullptr, err};
    }
    f->watch = id;
    return {f, nullptr};
  }
}

Added addDirectory(const std::shared_ptr<rootNode>& root, const std::string& path, const EventSinkPtr& queue,
                   RegistryLock* lk, bool givenBack) {
  std::vector<std::string> segs;
  Walk w;
  const std::string* last = nullptr;
  NodePtr child;
  // A file node starting at the path or around it may yet go; the watches below are taken over
  // once none of them is starting.
  for (;;) {
    if (auto done = beginAdd(root, path, queue, &directoryNode::directories, segs, w, givenBack))
      return *done;
    bool busy = w.busy;
    if (!busy) {
      last = &segs.back();
      child = w.parent->Child(*last);
      for (const auto& n : child ? childNodes(path, root) : std::vector<NodePtr>{}) {
        busy = busy || (n->kind() == Node::Kind::kFile && static_cast<const fileNode&>(*n).starting);
      }
    }
    if (!busy) break;
    if (!waitForStarts(root, lk, true)) return {nullptr, ErrNodeStarting()};
  }
  if (child && child->kind() == Node::Kind::kFile) return {nullptr, ErrFileNodeExists()};
  if (child && child->kind() == Node::Kind::kDirectory) {
    auto d = std::static_pointer_cast<directoryNode>(child);
    std::lock_guard lk2(d->entryLock);
    d->directories[d->Path()].push_back(queue);
    return {d, nullptr};
  }

  // The folder's watch starts before the watches below are taken over, so a start that fails
  // leaves every registration as it was.
  auto d = std::make_shared<directoryNode>(path, *last, w.parent);
  std::weak_ptr<directoryNode> weak = d;
  auto [id, err] = root->service().Start(path, true, [weak](const Event& e) {
    if (auto n = weak.lock()) n->deliver(e);
  });
  if (err) return {nullptr, err};
  d->watch = id;

  for (const auto& n : childNodes(path, root)) {
    if (n->kind() == Node::Kind::kFile) {
      auto f = std::static_pointer_cast<fileNode>(n);
      root->service().Stop(f->watch);
      std::scoped_lock lk2(d->entryLock, f->registeredLock);
      append(d->files, f->Path(), f->registered);
      f->registered.clear();
    } else if (n->kind() == Node::Kind::kDirectory) {
      auto sub = std::static_pointer_cast<directoryNode>(n);
      root->service().Stop(sub->watch);
      std::scoped_lock lk2(d->entryLock, sub->entryLock);
      for (const auto& [p, sinks] : sub->directories) append(d->directories, p, sinks);
      for (const auto& [p, sinks] : sub->files) append(d->files, p, sinks);
      sub->directories.clear();
      sub->files.clear();
    }
  }
  {
    std::lock_guard lk2(d->entryLock);
    d->directories[path].push_back(queue);
  }
  w.parent->setChild(*last, d);
  return {d, nullptr};
}

}  // namespace

base::Result<NodePtr> AddFileWatch(const std::shared_ptr<rootNode>& root, const std::string& path,
                                   const EventSinkPtr& queue, RegistryLock* lk) {
  return addFile(root, path, queue, lk, false);
}

base::Result<NodePtr> AddDirectoryWatch(const std::shared_ptr<rootNode>& root, const std::string& path,
                                        const EventSinkPtr& queue, RegistryLock* lk) {
  return addDirectory(root, path, queue, lk, false);
}

base::FailurePtr GiveBackWatch(const std::shared_ptr<rootNode>& root, const std::string& path,
                               const EventSinkPtr& queue, bool folder) {
  return folder ? addDirectory(root, path, queue, nullptr, true).err
                : addFile(root, path, queue, nullptr, true).err;
}

}  // namespace vusk::filewatcher::node
