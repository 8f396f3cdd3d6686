#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "net/transport/client.h"
#include "net/transport/request.h"
#include "pkg/base/context.h"
#include "pkg/base/result.h"
#include "pkg/base/time_source.h"
#include "pkg/chunks/chunk.h"
#include "pkg/errors/error.h"
#include "pkg/readers/reader.h"

namespace vusk::downloader {

// A ranged GET of chunk from url. A 2xx answer must carry exactly the chunk's length; a 403
// gives a NetworkForbiddenError (an expired presigned address), every other failure a
// NetworkError. The answer comes back with its body open.
base::Result<std::unique_ptr<transport::Response>> open(
    const base::Context& ctx, const transport::Client& httpClient, const std::string& url,
    const chunks::Chunk& chunk, const std::optional<transport::ChunkValues>& chunkValues = {});

// Broken answers in a row that brought no byte before the chunk fails.
inline constexpr int kMaxFruitlessReopens = 20;

// Reads one chunk of a stored file. Once the storage has said "Accept-Ranges: bytes", a broken
// answer is picked up again with a ranged request from the byte reached. A break that brought
// no byte is followed by a wait before the next request, as the storage client's retries wait
// (100 ms doubled, at most 10 s), and the kMaxFruitlessReopens-th in a row fails the read.
// Read never gives more than the chunk's bytes; an answer that ends early ends the data.
class resumingURLReader final : public readers::Reader {
 public:
  resumingURLReader(base::Context ctx, transport::ClientPtr httpClient, std::string url, chunks::Chunk chunk,
                    std::optional<transport::ChunkValues> chunkValues = {},
                    base::TimeSourcePtr clock = base::SystemTimeSource())
      : ctx_(std::move(ctx)),
        httpClient_(std::move(httpClient)),
        url_(std::move(url)),
        chunk_(chunk),
        chunkValues_(std::move(chunkValues)),
        clock_(std::move(clock)) {}
  ~resumingURLReader() override { errors::Ignore(Close(), "nobody is left to tell"); }
  resumingURLReader(const resumingURLReader&) = delete;
  resumingURLReader& operator=(const resumingURLReader&) = delete;

  readers::IOResult Read(std::span<char> buf) override;
  base::FailurePtr Close();

  int64_t BytesRead() const { return read_; }
  bool Resumable() const { return resumable_; }

 private:
  base::Context ctx_;
  transport::ClientPtr httpClient_;
  std::string url_;
  chunks::Chunk chunk_;
  std::optional<transport::ChunkValues> chunkValues_;  // for the interface chooser
  base::TimeSourcePtr clock_;
  int64_t read_ = 0;
  int64_t readAtOpen_ = 0;
  int fruitless_ = 0;  // breaks in a row that brought no byte
  bool resumable_ = false;
  std::unique_ptr<transport::Response> resp_;  // the open answer, or null
};

}  // namespace vusk::downloader
