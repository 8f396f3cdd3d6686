#pragma once

// Read-only connections to the state database beside its one writer: a listing reads here
// without waiting for the writer's batch, and the writer does not wait for it.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "pkg/base/context.h"
#include "pkg/errors/error.h"
#include "pkg/storage/sqlite.h"
#include "pkg/storage/storage.h"

namespace vusk::storage {

class ReadPool {
 public:
  static constexpr size_t kDefaultSize = 4;
  // Each connection's page cache in KiB: the listing's indexes and pages, held per connection.
  static constexpr int kCacheKiB = 16384;

  // Sets up `size` (at least one) read-only connections to the file; each opens at its first read.
  ReadPool(const std::string& path, size_t size = kDefaultSize);
  ~ReadPool();
  ReadPool(const ReadPool&) = delete;
  ReadPool& operator=(const ReadPool&) = delete;

  // Runs the unit in one read transaction on a free connection, waiting while every one is in
  // use. Its first statement sees every commit made before it: the journal gives each read
  // transaction the last committed state. A write in the unit fails; a failed unit gives only
  // its Error.
  errors::ErrorPtr Read(const base::Context& ctx, const Work& work);

  size_t Size() const { return size_; }
  // Reads waiting for a free connection.
  size_t Waiting() const;

 private:
  struct Conn {
    DBPtr db;
    bool configured = false;
  };
  Conn take();
  void give(Conn conn);

  const size_t size_;
  mutable std::mutex mu_;
  std::condition_variable freed_;
  std::vector<Conn> free_;
  size_t waiting_ = 0;
  bool closing_ = false;  // the pool's end waits for every connection
};

// Whether a database at this path can have readers beside its writer: a file, not memory.
bool CanHaveReaders(const DB& db);

}  // namespace vusk::storage
