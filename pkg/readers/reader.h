#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "pkg/base/context.h"
#include "pkg/base/failure.h"

namespace vusk::readers {

// The failure a source gives at its end ("EOF"); compared by identity.
const base::FailurePtr& Eof();

// What one Read or Write did: n bytes, and the failure that stopped it (null for none). A read
// may give n > 0 together with a failure, Eof() included.
struct IOResult {
  size_t n = 0;
  base::FailurePtr err;
};

// A byte source. Read fills at most buf.size() bytes and never blocks forever on its own.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual IOResult Read(std::span<char> buf) = 0;
};

// A byte sink. Write takes all of buf or reports why not.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual IOResult Write(std::span<const char> buf) = 0;
};

// Reads from a source only while ctx runs: once ctx is done, Read gives 0 bytes and ctx's
// failure without touching the source. The source must outlive the reader.
class CtxReader : public Reader {
 public:
  CtxReader(base::Context ctx, Reader& reader) : ctx_(std::move(ctx)), reader_(reader) {}
  IOResult Read(std::span<char> buf) override;

 private:
  base::Context ctx_;
  Reader& reader_;
};

inline CtxReader NewCtxReader(base::Context ctx, Reader& reader) { return CtxReader(std::move(ctx), reader); }

// An endless source that costs nothing: every Read reports the whole buffer as read and leaves
// its bytes as they were.
class EmptyReader : public Reader {
 public:
  IOResult Read(std::span<char> buf) override { return {buf.size(), nullptr}; }
};

// Passes reads through and counts the bytes. One reader at a time; read the count once the
// reading is over.
class TrackingReader : public Reader {
 public:
  explicit TrackingReader(Reader& reader) : reader_(reader) {}
  IOResult Read(std::span<char> buf) override;
  int64_t TotalRead() const { return totalRead_; }

 private:
  Reader& reader_;
  int64_t totalRead_ = 0;
};

inline TrackingReader NewTrackingReader(Reader& reader) { return TrackingReader(reader); }

}  // namespace vusk::readers
