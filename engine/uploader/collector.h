#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/uploader/http.h"
#include "engine/uploader/records.h"
#include "pkg/errors/error.h"

namespace vusk::uploader {

using Extras = std::map<std::string, std::string>;

// The per-file record of a storage-side multipart upload: its upload id, and per stored chunk
// what the storage answered. Chunk sequences are the chunk index plus 1. Every operation holds
// the collector's lock for its whole length.
class collector {
 public:
  virtual ~collector() = default;
  // One entry per recorded chunk, sequence k at position k - 1; a failure when the sequences
  // are not exactly 1 to n.
  virtual errors::Result<std::vector<Extras>> getChunkExtras() = 0;
  // The file-level extras (a copy).
  virtual Extras getExtras() = 0;
  virtual void onChunkUpload(int64_t sequence, const apiReqBlueprint& blueprint,
                             const httpResponse& answer) = 0;
  virtual void onCreate(const apiReqBlueprint& blueprint, const std::string& uploadID) = 0;
  // The stored form.
  virtual errors::Result<std::string> marshal() = 0;
};

using CollectorPtr = std::shared_ptr<collector>;

// S3 multipart: the upload id, and each part's number and ETag.
class s3Collector final : public collector {
 public:
  s3Collector() = default;
  s3Collector(Extras ext, std::map<int64_t, Extras> chExt) : ext_(std::move(ext)), chExt_(std::move(chExt)) {}
  errors::Result<std::vector<Extras>> getChunkExtras() override;
  Extras getExtras() override;
  void onChunkUpload(int64_t sequence, const apiReqBlueprint& blueprint, const httpResponse& answer) override;
  void onCreate(const apiReqBlueprint& blueprint, const std::string& uploadID) override;
  errors::Result<std::string> marshal() override;

 private:
  std::mutex mu_;
  Extras ext_;
  std::map<int64_t, Extras> chExt_;
};

// Block lists: each block's id; no file-level extras.
class azCollector final : public collector {
 public:
  azCollector() = default;
  explicit azCollector(std::map<int64_t, Extras> chExt) : chExt_(std::move(chExt)) {}
  errors::Result<std::vector<Extras>> getChunkExtras() override;
  Extras getExtras() override;
  void onChunkUpload(int64_t sequence, const apiReqBlueprint& blueprint, const httpResponse& answer) override;
  void onCreate(const apiReqBlueprint& blueprint, const std::string& uploadID) override;
  errors::Result<std::string> marshal() override;

 private:
  std::mutex mu_;
  std::map<int64_t, Extras> chExt_;
};

// "s3" gives an empty S3 collector, any other type an empty block-list one.
CollectorPtr newCollector(const std::string& storageType);

errors::Result<std::vector<uint8_t>> MarshalCollector(const CollectorPtr& c);
errors::Result<CollectorPtr> UnmarshalCollector(const std::vector<uint8_t>& data);

// The storage-side upload id in a create answer: the text between <UploadId> and the last
// </UploadId> of the first line that holds both, as the pattern "<UploadId>(.*)</UploadId>" finds
// it (the dot stops at a line break, the star takes as much as it can).
std::optional<std::string> s3UploadIDFrom(std::string_view body);

// The first value of a query parameter of a URL, percent-decoded; "" when absent.
std::string queryValue(const std::string& url, std::string_view name);

}  // namespace vusk::uploader
