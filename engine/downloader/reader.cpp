/*
 * Fetches one byte range over HTTP and serves it piece by piece. A Read with no answer open asks
 * open() for the bytes still missing; later Reads draw from that answer's body until it fails or
 * ends. read_ carries the position from one answer to the next, so dropping resp_ is enough to
 * make the next Read ask again.
 */
#include "engine/downloader/reader.h"

#include <fmt/format.h>

#include <algorithm>

#include "pkg/errors/error.h"
#include "pkg/errors/kinds.h"

namespace vusk::downloader {

namespace {

constexpr base::Duration kFirstReopenWait = std::chrono::milliseconds(100);
constexpr base::Duration kMaxReopenWait = std::chrono::seconds(10);

}  // namespace

base::Result<std::unique_ptr<transport::Response>> open(
    const base::Context& ctx, const transport::Client& httpClient, const std::string& url,
    const chunks::Chunk& chunk, const std::optional<transport::ChunkValues>& chunkValues) {
  transport::Request req;
  req.method = "GET";
  req.url = url;
  req.ctx = ctx;
  req.chunk = chunkValues;
  // Both ends are inclusive: {0, 99} asks for 100 bytes, the same count the length check below
  // expects.
  req.header.Set("Range", fmt::format("bytes={}-{}", chunk.Start, chunk.End));
  auto [resp, err] = httpClient.Do(req);
  if (base::Is(err, base::Canceled())) return {nullptr, std::make_shared<errors::ContextError>()};
  if (err) return {nullptr, errors::NewNetworkError(err->Message())};

  auto refuse = [&](base::FailurePtr f) -> base::Result<std::unique_ptr<transport::Response>> {
    errors::Ignore(resp->body->Close(), "the answer is refused for its own failure");
    return {nullptr, std::move(f)};
  };
  if (resp->status_code == 403) return refuse(errors::NewNetworkForbiddenError(resp->status));
  if (resp->status_code >= 200 && resp->status_code < 300) {
    // A server that ignores Range and sends a longer file is caught here, before a byte of it is
    // taken for the chunk's.
    if (resp->content_length == chunk.Size()) return {std::move(resp), nullptr};
    return refuse(errors::NewNetworkError("incorrect response Content-Length ({}) for chunk [{}-{}] ({})",
                                          resp->content_length, chunk.Start, chunk.End, chunk.Size()));
  }
  return refuse(errors::NewNetworkError("Invalid status: {}", resp->status));
}

readers::IOResult resumingURLReader::Read(std::span<char> buf) {
  const int64_t size = chunk_.Size();
  if (read_ >= size) return {0, readers::Eof()};
  if (!resp_) {
    if (fruitless_ > 0) {
      // One fruitless break waits 100 ms, four wait 800 ms, and eight would give 12.8 s, cut to 10
      // s. Capping the exponent at 20 keeps the shift in range.
      const base::Duration wait = std::min<base::Duration>(
          kFirstReopenWait * (int64_t{1} << std::min(fruitless_ - 1, 20)), kMaxReopenWait);
      if (!clock_->SleepFor(ctx_, wait)) return {0, std::make_shared<errors::ContextError>()};
    }
    auto [resp, err] =
        open(ctx_, *httpClient_, url_, chunks::NewChunk(chunk_.Start + read_, chunk_.End), chunkValues_);
    if (err) return {0, err};
    // Once set it stays set, even if a later answer lacks the header.
    resumable_ = resumable_ || resp->header.Get("Accept-Ranges") == "bytes";
    resp_ = std::move(resp);
    readAtOpen_ = read_;
  }
  const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buf.size()), size - read_));
  auto [n, err] = resp_->body->Read(buf.first(want));
  // Bytes that arrive together with a failure are counted first, so the next request starts after
  // them.
  read_ += static_cast<int64_t>(n);
  if (!err) return {n, nullptr};

  errors::Ignore(resp_->body->Close(), "the read failure is the one reported");
  resp_.reset();
  // Cancellation is tested first, so a stopped download is not reported as a network failure.
  if (err == base::Canceled() || ctx_.Done()) return {n, std::make_shared<errors::ContextError>()};
  if (err == readers::Eof()) return {n, readers::Eof()};
  if (!resumable_) return {n, errors::NewNetworkError(err->Message())};
  // A break at byte 40 of 100 resets the count, and the next Read asks for the rest without
  // waiting.
  fruitless_ = read_ == readAtOpen_ ? fruitless_ + 1 : 0;
  if (fruitless_ >= kMaxFruitlessReopens) return {n, errors::NewNetworkError(err->Message())};
  // The break is hidden from the caller, who may see 0 bytes with no failure and must read on.
  return {n, nullptr};
}

base::FailurePtr resumingURLReader::Close() {
  if (!resp_) return nullptr;
  auto err = resp_->body->Close();
  resp_.reset();
  return err;
}

}  // namespace vusk::downloader
