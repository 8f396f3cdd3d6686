#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/filewatcher/node/event.h"
#include "engine/filewatcher/node/notifier.h"
#include "pkg/base/failure.h"
#include "pkg/base/result.h"

namespace vusk::filewatcher::node {

// Starts and stops the system's watches; the notifier by default, a fake in the tree's tests.
class WatchService {
 public:
  virtual ~WatchService() = default;
  virtual base::Result<WatchID> Start(const std::string& path, bool recursive, DeliverFunc deliver) = 0;
  // Once it returns, the watch delivers nothing more.
  virtual void Stop(WatchID id) = 0;
};

// The process's notifier as a WatchService.
WatchService& SystemWatchService();

class Node;
using NodePtr = std::shared_ptr<Node>;
using Sinks = std::vector<EventSinkPtr>;

// One path segment of the watch tree. The tree is owned by its root and changed only under the
// registry's lock; the file and directory nodes' own locks guard their consumer lists against
// their deliveries. A file's watch is started and stopped with that lock let go: the node stands
// in the tree, starting, while its start runs, and leaves the tree before its stop.
class Node {
 public:
  enum class Kind { kRoot, kIntermediate, kFile, kDirectory };

  Node(std::string path, std::string pathSegment, Node* parent)
      : path_(std::move(path)), pathSegment_(std::move(pathSegment)), parent_(parent) {}
  virtual ~Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  virtual Kind kind() const = 0;

  NodePtr Child(const std::string& pathSegment) const;
  Node* Parent() const { return parent_; }
  const std::string& Path() const { return path_; }
  const std::string& PathSegment() const { return pathSegment_; }
  const std::map<std::string, NodePtr>& children() const { return children_; }

  void deleteChild(const std::string& pathSegment) { children_.erase(pathSegment); }
  void setChild(const std::string& pathSegment, NodePtr child) { children_[pathSegment] = std::move(child); }
  void setParent(Node* parent) { parent_ = parent; }
  void setPath(std::string path) { path_ = std::move(path); }
  void setPathSegment(std::string pathSegment) { pathSegment_ = std::move(pathSegment); }

 protected:
  std::string path_;
  std::string pathSegment_;
  Node* parent_;
  std::map<std::string, NodePtr> children_;
};

// The root: empty path and segment, no parent; it knows the watch service of its tree.
class rootNode final : public Node {
 public:
  explicit rootNode(WatchService& service) : Node("", "", nullptr), service_(service) {}
  Kind kind() const override { return Kind::kRoot; }
  WatchService& service() const { return service_; }

  // Under the registry's lock. Notified when a file node's start ends: an operation that meets a
  // starting node waits for it and begins again. A folder's operation waiting for the starts
  // below it holds new file starts back meanwhile, so that they cannot keep it waiting.
  std::condition_variable settled;
  int waiting = 0;  // operations waiting for a start
  int folderWaits = 0;

 private:
  WatchService& service_;
};

// Present only because watches lie below it.
class intermediateNode final : public Node {
 public:
  using Node::Node;
  Kind kind() const override { return Kind::kIntermediate; }
};

// A path watched by itself, not recursively.
class fileNode final : public Node {
 public:
  using Node::Node;
  Kind kind() const override { return Kind::kFile; }
  // Puts the event into each registered queue in order.
  void deliver(const Event& event);

  WatchID watch = 0;
  bool starting = false;  // its watch is being started with the registry's lock let go
  std::mutex registeredLock;
  Sinks registered;  // in registration order; one queue may stand more than once
};

// A folder watched recursively; every registration at or below it lives in its two maps.
class directoryNode final : public Node {
 public:
  using Node::Node;
  Kind kind() const override { return Kind::kDirectory; }
  // To each folder entry at or above the event's path, and to the file entry of that path; a
  // mark of lost events to every entry at or below its path instead, under the entry's path.
  void deliver(const Event& event);

  WatchID watch = 0;
  std::mutex entryLock;
  std::map<std::string, Sinks> directories;  // absolute folder path -> queues
  std::map<std::string, Sinks> files;        // absolute file path -> queues
};

// An empty tree over the system's watches, or over the service given.
std::shared_ptr<rootNode> NewTree();
std::shared_ptr<rootNode> NewTree(WatchService& service);

// The tree's operations. lk, when given, holds the registry's lock: a file's watch is then started
// or stopped with it let go, and a starting node met is waited for; without it nothing is let go
// (a starting node met is ErrNodeStarting).
using RegistryLock = std::unique_lock<std::mutex>;
base::Result<NodePtr> AddFileWatch(const std::shared_ptr<rootNode>& root, const std::string& path,
                                   const EventSinkPtr& queue, RegistryLock* lk = nullptr);
base::Result<NodePtr> AddDirectoryWatch(const std::shared_ptr<rootNode>& root, const std::string& path,
                                        const EventSinkPtr& queue, RegistryLock* lk = nullptr);
base::FailurePtr RemoveFileWatch(const std::shared_ptr<rootNode>& root, const std::string& path,
                                 const EventSinkPtr& queue, RegistryLock* lk = nullptr);
// A folder's watch is started and stopped with the lock held (folders are few).
base::FailurePtr RemoveDirectoryWatch(const std::shared_ptr<rootNode>& root, const std::string& path,
                                      const EventSinkPtr& queue);
// Gives a registration that a removed folder took over a place of its own again: the folder's
// or the file's addition, except that a file node on the way is passed (it was registered after).
base::FailurePtr GiveBackWatch(const std::shared_ptr<rootNode>& root, const std::string& path,
                               const EventSinkPtr& queue, bool folder);

// /a/b and a/b give a and b; "/" gives one empty segment; "" gives none.
std::vector<std::string> splitPath(const std::string& path);
// The file and directory nodes of the subtree at path (directory nodes are not entered);
// nothing when the walk meets a missing child or a directory node on the way.
std::vector<NodePtr> childNodes(const std::string& path, const NodePtr& root);
bool TreesEqual(const NodePtr& tree1, const NodePtr& tree2, const std::string& pathPrefix);
// Takes the node out of the tree together with the chain of intermediate nodes above it that
// held nothing else.
void cleanupEmptyNodeChain(Node* node);
// Waits, the registry's lock let go, until a start ends; a folder's operation holds new file
// starts back while it waits. False without the lock to wait with.
bool waitForStarts(const std::shared_ptr<rootNode>& root, RegistryLock* lk, bool folder);
// Puts an intermediate node in place of n, taking over its children; gives it.
std::shared_ptr<intermediateNode> replaceWithIntermediate(const NodePtr& n);
// The index of the first occurrence of queue, or -1.
int getChannelIndex(const Sinks& list, const EventSinkPtr& queue);

// The failures of the tree operations.
const base::FailurePtr& ErrDirNodeExists();
const base::FailurePtr& ErrFileNodeExists();
const base::FailurePtr& ErrParentIsFile();
const base::FailurePtr& ErrNodeNotFound();
const base::FailurePtr& ErrChannelNotFound();
const base::FailurePtr& ErrNodeIsIntermediary();
const base::FailurePtr& ErrNodeIsFile();
const base::FailurePtr& ErrNodeStarting();  // met without the registry's lock to wait with

}  // namespace vusk::filewatcher::node
