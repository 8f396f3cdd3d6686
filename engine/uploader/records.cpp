// The field tables of the engine's own records.

#include "engine/uploader/records.h"

#include "pkg/jsonmodel/fields.h"

namespace vusk::uploader {

namespace {

using namespace jsonmodel;

// Each table ties struct members to JSON keys. The keys here are capitalised, unlike in the tables
// below, and changing one changes the JSON, not just a name in the code.
constexpr Field kBlueprintFields[] = {
    F<&apiReqBlueprint::Headers>("Headers", Always()),
    F<&apiReqBlueprint::Method>("Method", Always()),
    F<&apiReqBlueprint::URL>("URL", Always()),
    F<&apiReqBlueprint::Body>("Body", Always()),
};

// The key last_modified is in snake case, while the answer's keys below, such as maxChunkSize, are
// in camel case.
constexpr Field kAddFileReqFields[] = {
    F<&apiAddFileReq::Name>("name", Always()),
    F<&apiAddFileReq::Path>("path", Always()),
    F<&apiAddFileReq::LastModified>("last_modified", Always()),
};

constexpr Field kAddFileRespFileFields[] = {
    F<&apiAddFileRespFile::ID>("id", Always()),
};

constexpr Field kPackageFileFields[] = {
    F<&apiPackageFile::ID>("id", Always()),
    F<&apiPackageFile::Name>("name", Always()),
    F<&apiPackageFile::Path>("path", Always()),
    F<&apiPackageFile::Kind>("kind", Always()),
};

constexpr Field kAddFileRespFields[] = {
    F<&apiAddFileResp::StorageType>("storageType", Always()),
    F<&apiAddFileResp::MaxChunkSize>("maxChunkSize", Always()),
    F<&apiAddFileResp::MaxChunksCount>("maxChunksCount", Always()),
    F<&apiAddFileResp::CreateBlueprint>("createBlueprint", Always()),
    F<&apiAddFileResp::File>("file", Always()),
};

// Holds the five keys of kAddFileRespFields plus finalized. A field added to the answer must also
// be added here and in StorageFileFrom if the stored record is to keep it.
constexpr Field kStorageFileFields[] = {
    F<&StorageFile::StorageType>("storageType", Always()),
    F<&StorageFile::MaxChunkSize>("maxChunkSize", Always()),
    F<&StorageFile::MaxChunksCount>("maxChunksCount", Always()),
    F<&StorageFile::CreateBlueprint>("createBlueprint", Always()),
    F<&StorageFile::File>("file", Always()),
    F<&StorageFile::Finalized>("finalized", Always()),
};

// Mixes chunk_size with fileExtras and chunkExtras, so keys have to be copied exactly and not
// evened out.
constexpr Field kFinalizeFileReqFields[] = {
    F<&apiFinalizeFileReq::Size>("size", Always()),
    F<&apiFinalizeFileReq::ChunkSize>("chunk_size", Always()),
    F<&apiFinalizeFileReq::FileExtras>("fileExtras", Always()),
    F<&apiFinalizeFileReq::ChunkExtras>("chunkExtras", Always()),
};

// Shares type and ch_ext with the AZ table; ext is in this one only.
constexpr Field kS3CollectorFields[] = {
    F<&storageS3Collector::Type>("type", Always()),
    F<&storageS3Collector::Ext>("ext", Always()),
    F<&storageS3Collector::ChExt>("ch_ext", Always()),
};

constexpr Field kAZCollectorFields[] = {
    F<&storageAZCollector::Type>("type", Always()),
    F<&storageAZCollector::ChExt>("ch_ext", Always()),
};

}  // namespace

// These stand after the tables, since each names its table and a constant must be declared before
// its use.
VUSK_JSON_RECORD_DEFINE(apiReqBlueprint, kBlueprintFields)
VUSK_JSON_RECORD_DEFINE(apiAddFileReq, kAddFileReqFields)
VUSK_JSON_RECORD_DEFINE(apiAddFileRespFile, kAddFileRespFileFields)
VUSK_JSON_RECORD_DEFINE(apiPackageFile, kPackageFileFields)
VUSK_JSON_RECORD_DEFINE(apiAddFileResp, kAddFileRespFields)
VUSK_JSON_RECORD_DEFINE(StorageFile, kStorageFileFields)
VUSK_JSON_RECORD_DEFINE(apiFinalizeFileReq, kFinalizeFileReqFields)
VUSK_JSON_RECORD_DEFINE(storageS3Collector, kS3CollectorFields)
VUSK_JSON_RECORD_DEFINE(storageAZCollector, kAZCollectorFields)

StorageFile StorageFileFrom(const apiAddFileResp& resp) {
  // Finalized has no counterpart in the answer and starts as false. A member left out of this list
  // would compile and silently keep its default value, so new fields have to be added by hand.
  return StorageFile{.StorageType = resp.StorageType,
                     .MaxChunkSize = resp.MaxChunkSize,
                     .MaxChunksCount = resp.MaxChunksCount,
                     .CreateBlueprint = resp.CreateBlueprint,
                     .File = resp.File,
                     .Finalized = false};
}

}  // namespace vusk::uploader
