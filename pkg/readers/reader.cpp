#include "pkg/readers/reader.h"

namespace vusk::readers {

const base::FailurePtr& Eof() {
  static const base::FailurePtr err = base::NewFailure("EOF");
  return err;
}

IOResult CtxReader::Read(std::span<char> buf) {
  if (auto err = ctx_.Err()) return {0, err};
  return reader_.Read(buf);
}

IOResult TrackingReader::Read(std::span<char> buf) {
  IOResult r = reader_.Read(buf);
  totalRead_ += static_cast<int64_t>(r.n);
  return r;
}

}  // namespace vusk::readers
