/*
 * Holds what the watch tree's operations share: delivery of events to registered queues, walks
 * over the tree, its repair after a node goes, and the wait for file watches that are still
 * starting. Events come in from the watch service and reach a node's deliver, which fans them out
 * under that node's own lock. Changes to the tree's shape rely on the caller holding the
 * registry's lock instead. Children are owned by their parent's map while the parent pointer is a
 * plain one, so code that moves a node must update both.
 */
#include "engine/filewatcher/node/node.h"

#include <deque>

#include "pkg/files/path.h"

namespace vusk::filewatcher::node {

namespace {

class systemService final : public WatchService {
 public:
  base::Result<WatchID> Start(const std::string& path, bool recursive, DeliverFunc deliver) override {
    return Notifier::Get().Start(path, recursive, std::move(deliver));
  }
  void Stop(WatchID id) override { Notifier::Get().Stop(id); }
};

void putAll(const Sinks& sinks, const Event& event) {
  for (const auto& s : sinks) s->Put(event);
}

}  // namespace

WatchService& SystemWatchService() {
  static systemService s;
  return s;
}

NodePtr Node::Child(const std::string& pathSegment) const {
  auto it = children_.find(pathSegment);
  return it == children_.end() ? nullptr : it->second;
}

void fileNode::deliver(const Event& event) {
  // The lock stays held through the puts, so a sink that waits also holds up a registration
  // joining this node.
  std::lock_guard lk(registeredLock);
  putAll(registered, event);
}

void directoryNode::deliver(const Event& event) {
  std::lock_guard lk(entryLock);
  if (event.Flags & kEventsLost) {
    // Lost events may have been any registration's below the path: each gets the mark with its
    // own path.
    for (const auto* entries : {&directories, &files}) {
      for (const auto& [path, sinks] : *entries) {
        // The test runs the opposite way to the one for ordinary events: a loss at /a marks an
        // entry for /a/b, but not one for /.
        if (files::DirHasPrefix(path, event.Path)) putAll(sinks, Event{path, event.Flags});
      }
    }
    return;
  }
  // An event at /a/b/c reaches the folder entries /a and /a/b and the file entry /a/b/c. A queue
  // standing in several of them gets it once for each.
  for (const auto& [path, sinks] : directories) {
    if (files::DirHasPrefix(event.Path, path)) putAll(sinks, event);
  }
  auto it = files.find(event.Path);
  if (it != files.end()) putAll(it->second, event);
}

std::shared_ptr<rootNode> NewTree() { return NewTree(SystemWatchService()); }
std::shared_ptr<rootNode> NewTree(WatchService& service) { return std::make_shared<rootNode>(service); }

std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> out;
  if (path.empty()) return out;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    out.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  // A leading slash yields an empty first piece, which is dropped unless it is the sole one. "/"
  // splits into two empty pieces and keeps one, so the root folder still has a segment to be
  // stored under.
  if (out.size() > 1 && out.front().empty()) out.erase(out.begin());
  return out;
}

std::vector<NodePtr> childNodes(const std::string& path, const NodePtr& root) {
  std::vector<NodePtr> out;
  if (!root) return out;
  NodePtr cur = root;
  for (const auto& seg : splitPath(path)) {
    cur = cur->Child(seg);
    // This also applies to the last segment, so a directory node standing at the path itself gives
    // an empty list.
    if (!cur || cur->kind() == Node::Kind::kDirectory) return out;
  }
  std::deque<NodePtr> todo{cur};
  while (!todo.empty()) {
    NodePtr n = todo.front();
    todo.pop_front();
    switch (n->kind()) {
      case Node::Kind::kDirectory:
        out.push_back(n);
        // Skips queueing the children, as a folder's registrations live in its maps. A file node
        // is entered, because nodes may hang below it.
        continue;
      case Node::Kind::kFile:
        out.push_back(n);
        break;
      default:
        break;
    }
    for (const auto& [seg, child] : n->children()) todo.push_back(child);
  }
  return out;
}

namespace {

std::string joinPrefix(const std::string& prefix, const std::string& path) {
  if (prefix.empty()) return path;
  return files::CleanPath(prefix + "/" + path);
}

bool samePlace(const Node& a, const Node& b, const std::string& prefix) {
  return a.kind() == b.kind() && a.Path() == joinPrefix(prefix, b.Path()) &&
         a.PathSegment() == b.PathSegment();
}

}  // namespace

// Compares shape, kinds and paths, not the registered queues. tree1 is first descended along the
// prefix, stopping at the first segment it lacks, and tree2's paths are expected to match once the
// prefix is put before them.
bool TreesEqual(const NodePtr& tree1, const NodePtr& tree2, const std::string& pathPrefix) {
  if (!tree1 || !tree2) return tree1 == tree2;
  NodePtr t1 = tree1;
  for (const auto& seg : splitPath(pathPrefix)) {
    if (seg.empty()) continue;
    NodePtr next = t1->Child(seg);
    if (!next) break;
    t1 = next;
  }
  if (tree2->kind() != Node::Kind::kRoot) {
    if (!samePlace(*t1, *tree2, pathPrefix)) return false;
    Node* p1 = t1->Parent();
    Node* p2 = tree2->Parent();
    if (p1 != nullptr && p2 != nullptr && p2->kind() != Node::Kind::kRoot &&
        !samePlace(*p1, *p2, pathPrefix)) {
      return false;
    }
  }
  // This pass finds names that only tree1 has; the next finds those only tree2 has and recurses
  // into the shared ones.
  for (const auto& [seg, c1] : t1->children()) {
    if (!tree2->Child(seg)) return false;
  }
  for (const auto& [seg, c2] : tree2->children()) {
    NodePtr c1 = t1->Child(seg);
    if (!c1 || !TreesEqual(c1, c2, pathPrefix)) return false;
  }
  return true;
}

void cleanupEmptyNodeChain(Node* node) {
  if (node == nullptr || node->Parent() == nullptr) return;
  Node* cur = node;
  // With a lone watch at /a/b/c the climb ends at a, and erasing a from the root drops the whole
  // chain. If a has another child, it ends at b and a stays.
  while (cur->Parent() != nullptr && cur->Parent()->kind() == Node::Kind::kIntermediate &&
         cur->Parent()->children().size() <= 1) {
    cur = cur->Parent();
  }
  if (cur->Parent() != nullptr) cur->Parent()->deleteChild(cur->PathSegment());
}

bool waitForStarts(const std::shared_ptr<rootNode>& root, RegistryLock* lk, bool folder) {
  if (lk == nullptr) return false;
  ++root->waiting;
  if (folder) ++root->folderWaits;
  // Waits once with no condition, so a wakeup proves nothing. The lock was released meanwhile, and
  // callers must walk the tree again rather than reuse nodes they found before.
  root->settled.wait(*lk);
  --root->waiting;
  // File additions are held back while folderWaits is above zero, even with no start running, so
  // the last folder to leave has to wake them itself.
  if (folder && --root->folderWaits == 0) root->settled.notify_all();
  return true;
}

std::shared_ptr<intermediateNode> replaceWithIntermediate(const NodePtr& n) {
  Node* parent = n->Parent();
  auto in = std::make_shared<intermediateNode>(n->Path(), n->PathSegment(), parent);
  for (const auto& [seg, c] : n->children()) {
    // The children must point to the new node before the old one leaves the tree, or their parent
    // pointer could outlive it. The parent is used unchecked, so n cannot be the root.
    c->setParent(in.get());
    in->setChild(seg, c);
  }
  parent->setChild(n->PathSegment(), in);
  return in;
}

int getChannelIndex(const Sinks& list, const EventSinkPtr& queue) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] == queue) return static_cast<int>(i);
  }
  return -1;
}

// Each failure is built on first call and the same pointer is given afterwards.
#define VUSK_NODE_ERROR(name, text)                             \
  const base::FailurePtr& name() {                              \
    static const base::FailurePtr err = base::NewFailure(text); \
    return err;                                                 \
  }

VUSK_NODE_ERROR(ErrDirNodeExists, "dir node exists at the specified path")
VUSK_NODE_ERROR(ErrFileNodeExists, "file node exists at the specified path")
VUSK_NODE_ERROR(ErrParentIsFile, "parent node is a file")
VUSK_NODE_ERROR(ErrNodeNotFound, "node not found")
VUSK_NODE_ERROR(ErrChannelNotFound, "eventChannel not found")
VUSK_NODE_ERROR(ErrNodeIsIntermediary, "node is intermediary")
VUSK_NODE_ERROR(ErrNodeIsFile, "node is a file")
VUSK_NODE_ERROR(ErrNodeStarting, "node is starting its watch")

#undef VUSK_NODE_ERROR

}  // namespace vusk::filewatcher::node
