/*
 * Holds the JSON field tables for the two bodies declared inline with the file operations, and the
 * operations themselves. The tables say which key fills which member and under what rule, and the
 * record macros attach them to their structs. Each operation then only picks its descriptor and
 * answer types and passes the caller's arguments to the runtime template, with the client itself
 * as first argument. A change to a body struct has to be matched in its table here.
 */
#include "client/files/files/files.h"

#include "pkg/jsonmodel/fields.h"

namespace vusk::client::files {

namespace {

using namespace jsonmodel;

// The allowed storage types are listed twice, once for each spelling of the key, so a new type has
// to be added to both arrays.
constexpr std::string_view addFileCreatedBodyTypeAltStorageTypePropEnum[] = {"s3", "azure"};
constexpr std::string_view addFileCreatedBodyTypeStorageTypePropEnum[] = {"s3", "azure"};

// An answer with "max_chunk_size": 5 and no "maxChunkSize" leaves AltMaxChunkSize at 5 and
// MaxChunkSize at 0, so a reader who doesn't know which spelling was sent has to look at both
// members.
constexpr Field kAddFileCreatedBodyFields[] = {
    F<&AddFileCreatedBody::AltCreateBlueprint>("create_blueprint", Optional()),
    F<&AddFileCreatedBody::AltMaxChunkSize>("max_chunk_size", Optional()),
    F<&AddFileCreatedBody::AltMaxChunksCount>("max_chunks_count", Optional()),
    F<&AddFileCreatedBody::AltMinChunkSize>("min_chunk_size", Optional()),
    F<&AddFileCreatedBody::AltStorageType>("storage_type",
                                           Optional().Enum(addFileCreatedBodyTypeAltStorageTypePropEnum)),
    F<&AddFileCreatedBody::CreateBlueprint>("createBlueprint", Optional()),
    F<&AddFileCreatedBody::File>("file", Optional()),
    F<&AddFileCreatedBody::MaxChunkSize>("maxChunkSize", Optional()),
    F<&AddFileCreatedBody::MaxChunksCount>("maxChunksCount", Optional()),
    F<&AddFileCreatedBody::MinChunkSize>("minChunkSize", Optional()),
    F<&AddFileCreatedBody::StorageType>("storageType",
                                        Optional().Enum(addFileCreatedBodyTypeStorageTypePropEnum)),
};

// The rules differ by row: both spellings of the chunk extras are Always, size alone is Required,
// and the rest are Optional. The chunk size has a single row, under its snake_case key.
constexpr Field kFinalizeFileBodyFields[] = {
    F<&FinalizeFileBody::AltChunkExtras>("chunk_extras", Always()),
    F<&FinalizeFileBody::AltFileExtras>("file_extras", Optional()),
    F<&FinalizeFileBody::ChunkExtras>("chunkExtras", Always()),
    F<&FinalizeFileBody::ChunkSize>("chunk_size", Optional()),
    F<&FinalizeFileBody::FileExtras>("fileExtras", Optional()),
    F<&FinalizeFileBody::Size>("size", Required()),
};

}  // namespace

// The tables have internal linkage, so the records are defined in this source file, after the
// tables they name.
VUSK_JSON_RECORD_DEFINE(AddFileCreatedBody, kAddFileCreatedBodyFields, .inline_schema = true)
VUSK_JSON_RECORD_DEFINE(FinalizeFileBody, kFinalizeFileBodyFields, .inline_schema = true)

std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  return std::make_shared<Client>(std::move(transport), formats);
}

// The parameters are passed on as they stand. The default of 1 for Count comes only from
// SetDefaults or WithDefaults, so a plain AddChunksParams reaches the runtime with Count 0.
runtime::CallResult<AddChunksOK> Client::AddChunks(const AddChunksParams* params,
                                                   const runtime::AuthHeaderWriter& auth,
                                                   const runtime::Options& options) const {
  return runtime::Call<AddChunksDefault, AddChunksOK>(*this, kAddChunks, params, &auth, options);
}

runtime::CallResult<AddFileCreated> Client::AddFile(const AddFileParams* params,
                                                    const runtime::AuthHeaderWriter& auth,
                                                    const runtime::Options& options) const {
  return runtime::Call<AddFileDefault, AddFileCreated>(*this, kAddFile, params, &auth, options);
}

runtime::CallResult<DeleteFileNoContent> Client::DeleteFile(const DeleteFileParams* params,
                                                            const runtime::AuthHeaderWriter& auth,
                                                            const runtime::Options& options) const {
  return runtime::Call<DeleteFileDefault, DeleteFileNoContent>(*this, kDeleteFile, params, &auth, options);
}

// The descriptor has no file id and no filter: the DELETE goes to the package's whole files path,
// where DeleteFile names one entry under it.
runtime::CallResult<DeleteFilesNoContent> Client::DeleteFiles(const DeleteFilesParams* params,
                                                              const runtime::AuthHeaderWriter& auth,
                                                              const runtime::Options& options) const {
  return runtime::Call<DeleteFilesDefault, DeleteFilesNoContent>(*this, kDeleteFiles, params, &auth, options);
}

// The third template argument declares the Found answer next to the 200 one. The return type names
// DownloadFileOK alone, so Found is not among the answers a caller can read from the result type.
runtime::CallResult<DownloadFileOK> Client::DownloadFile(const DownloadFileParams* params,
                                                         const runtime::AuthHeaderWriter& auth,
                                                         const runtime::Options& options) const {
  return runtime::Call<DownloadFileDefault, DownloadFileOK, DownloadFileFound>(*this, kDownloadFile, params,
                                                                               &auth, options);
}

runtime::CallResult<FinalizeFileNoContent> Client::FinalizeFile(const FinalizeFileParams* params,
                                                                const runtime::AuthHeaderWriter& auth,
                                                                const runtime::Options& options) const {
  return runtime::Call<FinalizeFileDefault, FinalizeFileNoContent>(*this, kFinalizeFile, params, &auth,
                                                                   options);
}

runtime::CallResult<GetFileOK> Client::GetFile(const GetFileParams* params,
                                               const runtime::AuthHeaderWriter& auth,
                                               const runtime::Options& options) const {
  return runtime::Call<GetFileDefault, GetFileOK>(*this, kGetFile, params, &auth, options);
}

// The only parameter is the package id, so there is no way to ask for a part of the list. The
// answer comes in one piece, under the listing limit that the Client constructor sets.
runtime::CallResult<GetFilesOK> Client::GetFiles(const GetFilesParams* params,
                                                 const runtime::AuthHeaderWriter& auth,
                                                 const runtime::Options& options) const {
  return runtime::Call<GetFilesDefault, GetFilesOK>(*this, kGetFiles, params, &auth, options);
}

}  // namespace vusk::client::files
