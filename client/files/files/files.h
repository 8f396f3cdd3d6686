/*
 * Describes the operations on a package's files as data: parameter structs, tables that bind their
 * members to path, query or body, descriptors with method and path template, and answer types by
 * status. A caller fills a parameter struct, calls through ClientService, and Client passes the
 * struct with its descriptor to the runtime. Several operations share one path and differ only in
 * the HTTP method. Two structs also carry declared defaults, which apply only when SetDefaults or
 * WithDefaults is called, and that has to happen before the other parameters are filled in.
 */
#pragma once

// A package's files on the backend: the entries under /v1/packages/{packageId}/files.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/core/runtime/runtime.h"
#include "client/records/files/file.h"
#include "client/records/files/metadata.h"
#include "client/records/files/request_blueprint.h"

namespace vusk::client::files {

// The 201 answer of AddFile. Each value may come under a snake_case and a camelCase key; each key
// has its own field and nothing copies one into the other.
struct AddFileCreatedBody {
  // Optional, so a missing blueprint can be told from one with empty members. The numbers and
  // strings below can't show that difference.
  std::optional<client::records::RequestBlueprint> AltCreateBlueprint{};
  // Zero stands both for a key that was not sent and for a sent 0, here and in the other counts
  // and sizes. Check for it before dividing by a chunk size.
  int64_t AltMaxChunkSize = 0;
  int64_t AltMaxChunksCount = 0;
  int64_t AltMinChunkSize = 0;
  std::string AltStorageType{};
  std::optional<client::records::RequestBlueprint> CreateBlueprint{};
  // The key "file" reads the same in both spellings, so this member has no Alt twin.
  std::optional<client::records::File> File{};
  int64_t MaxChunkSize = 0;
  int64_t MaxChunksCount = 0;
  int64_t MinChunkSize = 0;
  std::string StorageType{};
  VUSK_CLOUD_INLINE_BODY(AddFileCreatedBody, "addFileCreated")
};

// The body of FinalizeFile, always sent.
struct FinalizeFileBody {
  // Sent under chunk_extras, while ChunkExtras goes under chunkExtras. Filling one does not fill
  // the other, so a caller who wants both keys to carry the list has to set both.
  std::optional<std::vector<client::records::Metadata>> AltChunkExtras{};
  client::records::Metadata AltFileExtras{};
  std::optional<std::vector<client::records::Metadata>> ChunkExtras{};
  // Bound to the snake_case key chunk_size although the name has no Alt prefix, and there is no
  // camelCase twin. An unset size and a size of 0 look the same here.
  int64_t ChunkSize = 0;
  client::records::Metadata FileExtras{};
  // The key is required and the optional tells a size never set from a real 0, so an empty file
  // needs an explicit 0.
  std::optional<int64_t> Size{};
  VUSK_CLOUD_INLINE_BODY(FinalizeFileBody, "extras")
};

struct AddChunksParams : runtime::Params {
  // Zero in a freshly made struct; the declared default of 1 is set by SetDefaults.
  int64_t Count = 0;
  // Optional, so the body can be left out, unlike the body of FinalizeFile.
  std::optional<client::records::Metadata> Extras;
  std::string FileID;
  std::string PackageID;
  int64_t Start = 0;

  // The declared defaults alone: every other parameter is cleared; time-out, context and
  // client stay.
  void SetDefaults() {
    // Copies the runtime::Params part alone, on purpose: the assignment below resets the whole
    // object, base included, and would lose the time-out, context and client.
    runtime::Params kept = *this;
    *this = AddChunksParams{};
    // The cast selects the assignment of the base, so the kept settings go back while the members
    // of this struct stay reset.
    static_cast<runtime::Params&>(*this) = std::move(kept);
    // Has to come after the reset, which puts Count back to 0. With Count 5, Start 10 and FileID
    // "f1" before the call, the result is Count 1, Start 0 and an empty FileID, so the ids are to
    // be set afterwards.
    Count = 1;
  }
  // Returns this same object for chaining, not a copy. A reference taken from a temporary is valid
  // only until the end of the full expression.
  AddChunksParams& WithDefaults() {
    SetDefaults();
    return *this;
  }
};
// Start and Count travel in the query and the extras in the body. The two path names have to match
// the placeholders in kAddChunks.
inline constexpr runtime::ParamDecl kAddChunksParams[] = {
    runtime::Query<&AddChunksParams::Start>("start"),
    runtime::Query<&AddChunksParams::Count>("count"),
    runtime::Body<&AddChunksParams::Extras>("extras"),
    runtime::Path<&AddChunksParams::FileID>("fileId"),
    runtime::Path<&AddChunksParams::PackageID>("packageId"),
};
// Same path as getFile and deleteFile; only the method tells the three apart. FileID "f1" in
// package "p1" gives /v1/packages/p1/files/f1.
inline constexpr runtime::OperationInfo kAddChunks{
    "addChunks", "POST", "/v1/packages/{packageId}/files/{fileId}", kAddChunksParams};
using AddChunksOK =
    runtime::Answer<kAddChunks, 200, std::vector<std::optional<client::records::RequestBlueprint>>>;
using AddChunksDefault = runtime::Default<kAddChunks>;

struct AddFileParams : runtime::Params {
  // The optional lets a call be made without a body, so a caller who forgets the file gets no
  // compile error.
  std::optional<client::records::File> File;
  std::string PackageID;
};
inline constexpr runtime::ParamDecl kAddFileParams[] = {
    runtime::Body<&AddFileParams::File>("file"),
    runtime::Path<&AddFileParams::PackageID>("packageId"),
};
// Shares its path with getFiles and deleteFiles, so the method decides between adding, listing and
// deleting.
inline constexpr runtime::OperationInfo kAddFile{"addFile", "POST", "/v1/packages/{packageId}/files",
                                                 kAddFileParams};
using AddFileCreated = runtime::Answer<kAddFile, 201, AddFileCreatedBody>;
using AddFileDefault = runtime::Default<kAddFile>;

struct DeleteFileParams : runtime::Params {
  std::string FileID;
  std::string PackageID;
};
inline constexpr runtime::ParamDecl kDeleteFileParams[] = {
    runtime::Path<&DeleteFileParams::FileID>("fileId"),
    runtime::Path<&DeleteFileParams::PackageID>("packageId"),
};
inline constexpr runtime::OperationInfo kDeleteFile{
    "deleteFile", "DELETE", "/v1/packages/{packageId}/files/{fileId}", kDeleteFileParams};
using DeleteFileNoContent = runtime::Answer<kDeleteFile, 204>;
using DeleteFileDefault = runtime::Default<kDeleteFile>;

// The package id is the only member besides the base settings, so nothing here can narrow the
// deletion to some of the files.
struct DeleteFilesParams : runtime::Params {
  std::string PackageID;
};
inline constexpr runtime::ParamDecl kDeleteFilesParams[] = {
    runtime::Path<&DeleteFilesParams::PackageID>("packageId"),
};
inline constexpr runtime::OperationInfo kDeleteFiles{"deleteFiles", "DELETE",
                                                     "/v1/packages/{packageId}/files", kDeleteFilesParams};
using DeleteFilesNoContent = runtime::Answer<kDeleteFiles, 204>;
using DeleteFilesDefault = runtime::Default<kDeleteFiles>;

struct DownloadFileParams : runtime::Params {
  // Three states are possible: not given, given as an empty string, and given with a value.
  // SetDefaults moves it to "json".
  std::optional<std::string> Alt;
  std::optional<std::string> Custom;
  std::string FileID;
  std::string PackageID;

  // The declared defaults alone: every other parameter is cleared; time-out, context and
  // client stay.
  void SetDefaults() {
    // Keeps the base settings over the reset below, as in AddChunksParams.
    runtime::Params kept = *this;
    *this = DownloadFileParams{};
    // Only the base part is written back, so Custom, FileID and PackageID stay cleared.
    static_cast<runtime::Params&>(*this) = std::move(kept);
    // Set after the reset, which leaves Alt without a value. A Custom of "x" given before the call
    // is gone afterwards, so set it after this.
    Alt = "json";
  }
  DownloadFileParams& WithDefaults() {
    SetDefaults();
    return *this;
  }
};
inline constexpr runtime::ParamDecl kDownloadFileParams[] = {
    runtime::Query<&DownloadFileParams::Alt>("alt"),
    runtime::Query<&DownloadFileParams::Custom>("custom"),
    runtime::Path<&DownloadFileParams::FileID>("fileId"),
    runtime::Path<&DownloadFileParams::PackageID>("packageId"),
};
// The only operation here with a Found answer declared beside its 200 and default ones.
inline constexpr runtime::OperationInfo kDownloadFile{
    "downloadFile", "GET", "/v1/packages/{packageId}/files/{fileId}/download", kDownloadFileParams};
using DownloadFileOK = runtime::Answer<kDownloadFile, 200, client::records::RequestBlueprint>;
using DownloadFileFound = runtime::Found<kDownloadFile>;
using DownloadFileDefault = runtime::Default<kDownloadFile>;

struct FinalizeFileParams : runtime::Params {
  // A plain value, not an optional, so the struct always holds a body. Its Size starts unset and
  // has to be filled in before the call.
  FinalizeFileBody Extras;
  std::string FileID;
  std::string PackageID;
};
inline constexpr runtime::ParamDecl kFinalizeFileParams[] = {
    runtime::Body<&FinalizeFileParams::Extras>("extras"),
    runtime::Path<&FinalizeFileParams::FileID>("fileId"),
    runtime::Path<&FinalizeFileParams::PackageID>("packageId"),
};
// The 204 answer has no body, so a successful call brings back no file record; GetFile is the
// operation that reads one.
inline constexpr runtime::OperationInfo kFinalizeFile{
    "finalizeFile", "POST", "/v1/packages/{packageId}/files/{fileId}/finalize", kFinalizeFileParams};
using FinalizeFileNoContent = runtime::Answer<kFinalizeFile, 204>;
using FinalizeFileDefault = runtime::Default<kFinalizeFile>;

struct GetFileParams : runtime::Params {
  std::string FileID;
  std::string PackageID;
};
inline constexpr runtime::ParamDecl kGetFileParams[] = {
    runtime::Path<&GetFileParams::FileID>("fileId"),
    runtime::Path<&GetFileParams::PackageID>("packageId"),
};
inline constexpr runtime::OperationInfo kGetFile{"getFile", "GET", "/v1/packages/{packageId}/files/{fileId}",
                                                 kGetFileParams};
using GetFileOK = runtime::Answer<kGetFile, 200, client::records::File>;
using GetFileDefault = runtime::Default<kGetFile>;

struct GetFilesParams : runtime::Params {
  std::string PackageID;
};
inline constexpr runtime::ParamDecl kGetFilesParams[] = {
    runtime::Path<&GetFilesParams::PackageID>("packageId"),
};
// The entries of the 200 list are optional, so a reader has to test each one before using it.
inline constexpr runtime::OperationInfo kGetFiles{"getFiles", "GET", "/v1/packages/{packageId}/files",
                                                  kGetFilesParams};
using GetFilesOK = runtime::Answer<kGetFiles, 200, std::vector<std::optional<client::records::File>>>;
using GetFilesDefault = runtime::Default<kGetFiles>;

// The service; callers reach the operations only through it.
class ClientService {
 public:
  // Virtual, so that a Client can be deleted through a pointer to this interface.
  virtual ~ClientService() = default;
  // auth is a reference, so a call can't be written without one, while params is a pointer. The
  // default for options is repeated in Client and has to stay the same there, since the static
  // type decides which one applies.
  virtual runtime::CallResult<AddChunksOK> AddChunks(const AddChunksParams* params,
                                                     const runtime::AuthHeaderWriter& auth,
                                                     const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<AddFileCreated> AddFile(const AddFileParams* params,
                                                      const runtime::AuthHeaderWriter& auth,
                                                      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<DeleteFileNoContent> DeleteFile(const DeleteFileParams* params,
                                                              const runtime::AuthHeaderWriter& auth,
                                                              const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<DeleteFilesNoContent> DeleteFiles(
      const DeleteFilesParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<DownloadFileOK> DownloadFile(const DownloadFileParams* params,
                                                           const runtime::AuthHeaderWriter& auth,
                                                           const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<FinalizeFileNoContent> FinalizeFile(
      const FinalizeFileParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetFileOK> GetFile(const GetFileParams* params,
                                                 const runtime::AuthHeaderWriter& auth,
                                                 const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetFilesOK> GetFiles(const GetFilesParams* params,
                                                   const runtime::AuthHeaderWriter& auth,
                                                   const runtime::Options& options = {}) const = 0;
  // Not const, so code that holds a const service can call the operations but can't change the
  // transport.
  virtual void SetTransport(runtime::CloudTransportPtr transport) = 0;
};

// Joins the interface with the runtime's ServiceClient, which takes the transport, the formats and
// the answer limit. The class has no data members of its own.
class Client final : public ClientService, public runtime::ServiceClient {
 public:
  // Its answers hold listings.
  Client(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats)
      : ServiceClient(std::move(transport), formats, runtime::kListingAnswerLimit) {}

  runtime::CallResult<AddChunksOK> AddChunks(const AddChunksParams* params,
                                             const runtime::AuthHeaderWriter& auth,
                                             const runtime::Options& options = {}) const override;
  runtime::CallResult<AddFileCreated> AddFile(const AddFileParams* params,
                                              const runtime::AuthHeaderWriter& auth,
                                              const runtime::Options& options = {}) const override;
  runtime::CallResult<DeleteFileNoContent> DeleteFile(const DeleteFileParams* params,
                                                      const runtime::AuthHeaderWriter& auth,
                                                      const runtime::Options& options = {}) const override;
  runtime::CallResult<DeleteFilesNoContent> DeleteFiles(const DeleteFilesParams* params,
                                                        const runtime::AuthHeaderWriter& auth,
                                                        const runtime::Options& options = {}) const override;
  runtime::CallResult<DownloadFileOK> DownloadFile(const DownloadFileParams* params,
                                                   const runtime::AuthHeaderWriter& auth,
                                                   const runtime::Options& options = {}) const override;
  runtime::CallResult<FinalizeFileNoContent> FinalizeFile(
      const FinalizeFileParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<GetFileOK> GetFile(const GetFileParams* params, const runtime::AuthHeaderWriter& auth,
                                         const runtime::Options& options = {}) const override;
  runtime::CallResult<GetFilesOK> GetFiles(const GetFilesParams* params,
                                           const runtime::AuthHeaderWriter& auth,
                                           const runtime::Options& options = {}) const override;
  // The pointer is taken by value and moved on, so the caller's copy stays with the caller unless
  // it is moved in.
  void SetTransport(runtime::CloudTransportPtr transport) override { ReplaceTransport(std::move(transport)); }
};

// formats null: the default registry.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats);

}  // namespace vusk::client::files
