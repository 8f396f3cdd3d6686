#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::uploader {

// A request the backend describes and the agent sends unchanged. Read with keys in any letter
// case, so the backend's lower-case keys fill it; Body is base64 in JSON.
struct apiReqBlueprint {
  std::map<std::string, std::string> Headers{};
  std::string Method{};
  std::string URL{};
  jsonmodel::Bytes Body{};
  VUSK_JSON_RECORD(apiReqBlueprint)  // "Headers", "Method", "URL", "Body"
};

// The add-file request body.
struct apiAddFileReq {
  std::string Name{};
  std::string Path{};              // the folder inside the package, "/"-separated; empty at the root
  std::string LastModified{};      // RFC 3339 in UTC with the fraction to nanoseconds, trailing zeros dropped
  VUSK_JSON_RECORD(apiAddFileReq)  // "name", "path", "last_modified"
};

struct apiAddFileRespFile {
  std::string ID{};
  VUSK_JSON_RECORD(apiAddFileRespFile)  // "id"
};

// One file of the package as the backend lists it, finalised or not.
struct apiPackageFile {
  std::string ID{};
  std::string Name{};
  std::string Path{};
  std::string Kind{};               // "file", "directory", ...
  VUSK_JSON_RECORD(apiPackageFile)  // "id", "name", "path", "kind"
};

// The add-file answer.
struct apiAddFileResp {
  std::string StorageType{};  // "s3", or anything else for the block-list storage
  int64_t MaxChunkSize = 0;
  int64_t MaxChunksCount = 0;
  std::optional<apiReqBlueprint> CreateBlueprint{};
  apiAddFileRespFile File{};
  VUSK_JSON_RECORD(
      apiAddFileResp)  // "storageType", "maxChunkSize", "maxChunksCount", "createBlueprint", "file"
};

// The registration of one file as the item's "storage" entry keeps it: the answer's keys, flat,
// then "finalized".
struct StorageFile {
  std::string StorageType{};
  int64_t MaxChunkSize = 0;
  int64_t MaxChunksCount = 0;
  std::optional<apiReqBlueprint> CreateBlueprint{};
  apiAddFileRespFile File{};
  bool Finalized = false;  // set once the backend has accepted the file's finalisation
  VUSK_JSON_RECORD(StorageFile)
};

StorageFile StorageFileFrom(const apiAddFileResp& resp);

// Whether the storage compares each chunk's digest (an S3 ETag); block-list chunks are only
// stored.
inline bool DigestsCompared(const StorageFile& sf) { return sf.StorageType == "s3"; }

// The finalisation request body.
struct apiFinalizeFileReq {
  int64_t Size = 0;
  int64_t ChunkSize = 0;
  std::map<std::string, std::string> FileExtras{};
  std::vector<std::map<std::string, std::string>> ChunkExtras{};  // position i: chunk index i
  VUSK_JSON_RECORD(apiFinalizeFileReq)  // "size", "chunk_size", "fileExtras", "chunkExtras"
};

// The stored forms of the two collectors, the item's "collector" entry.
struct storageS3Collector {
  std::string Type{};  // "s3"
  std::map<std::string, std::string> Ext{};
  std::map<std::string, std::map<std::string, std::string>> ChExt{};  // sequence in decimal -> entry
  VUSK_JSON_RECORD(storageS3Collector)                                // "type", "ext", "ch_ext"
};

struct storageAZCollector {
  std::string Type{};  // "az"
  std::map<std::string, std::map<std::string, std::string>> ChExt{};
  VUSK_JSON_RECORD(storageAZCollector)  // "type", "ch_ext"
};

}  // namespace vusk::uploader
