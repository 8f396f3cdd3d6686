// The field tables of the package file records.

#include "client/records/files/file.h"
#include "client/records/files/file_in_batch.h"
#include "client/records/files/file_in_batch_finalize.h"
#include "client/records/files/file_in_batch_finalize_error.h"
#include "client/records/files/file_in_batch_response.h"
#include "client/records/files/package_contents_file.h"
#include "client/records/files/package_zip_attributes.h"
#include "pkg/jsonmodel/fields.h"

namespace vusk::client::records {

namespace {

using namespace jsonmodel;

// Matching is case-sensitive: "ZIP_MAC" is refused. The error text lists the values in this order,
// so reordering them changes the message.
constexpr std::string_view fileTypeKindPropEnum[] = {
    "file", "directory", "zip_mac", "zip_windows", "manifest", "metadata", "package_contents"};

// Settable fields are written once set, even when false, while Optional ones are dropped when
// empty or 0; a time is written even when it is zero. Required is about presence, so an empty name
// still counts as given. ReadOnly matters only to a check made for a request.
constexpr Field kFileFields[] = {
    F<&File::Completed>("completed", Settable().ReadOnly()),
    F<&File::ID>("id", Optional().ReadOnly()),
    F<&File::Kind>("kind", Optional().Enum(fileTypeKindPropEnum)),
    F<&File::LastModified>("last_modified", Optional()),
    F<&File::Manifest>("manifest", Optional().ReadOnly()),
    F<&File::Name>("name", Required()),
    F<&File::Path>("path", Optional()),
    F<&File::Size>("size", Optional()),
    F<&File::VirusDetected>("virus_detected", Settable().ReadOnly()),
};

constexpr std::string_view fileInBatchTypeUploadTypePropEnum[] = {"single", "multipart"};

// A missing size is reported and written as null here, whereas in File a size of 0 just drops the
// key. Being Settable, an upload type of "" is still held against the enum and fails, while an
// unset one passes.
constexpr Field kFileInBatchFields[] = {
    F<&FileInBatch::Completed>("completed", Settable().ReadOnly()),
    F<&FileInBatch::ID>("id", Optional().ReadOnly()),
    F<&FileInBatch::LastModified>("last_modified", Optional()),
    F<&FileInBatch::Name>("name", Required()),
    F<&FileInBatch::Path>("path", Optional()),
    F<&FileInBatch::Size>("size", Required()),
    F<&FileInBatch::UploadType>("upload_type", Settable().Enum(fileInBatchTypeUploadTypePropEnum)),
};

constexpr std::string_view fileInBatchFinalizeTypeUploadTypePropEnum[] = {"single", "multipart"};

// Always keeps chunk_extras in the output as null when there is no list. With only an id set, the
// result is {"chunk_extras":null,"id":"f","size":null}: the zero chunk size and the empty file
// extras vanish.
constexpr Field kFileInBatchFinalizeFields[] = {
    F<&FileInBatchFinalize::ChunkExtras>("chunk_extras", Always()),
    F<&FileInBatchFinalize::ChunkSize>("chunk_size", Optional()),
    F<&FileInBatchFinalize::FileExtras>("file_extras", Optional()),
    F<&FileInBatchFinalize::ID>("id", Required()),
    F<&FileInBatchFinalize::Size>("size", Required()),
    F<&FileInBatchFinalize::UploadType>("upload_type",
                                        Settable().Enum(fileInBatchFinalizeTypeUploadTypePropEnum)),
};

constexpr Field kFileInBatchFinalizeErrorFields[] = {
    F<&FileInBatchFinalizeError::ErrorMessage>("error_message", Optional()),
    F<&FileInBatchFinalizeError::File>("file", Optional()),
    F<&FileInBatchFinalizeError::StatusCode>("status_code", Optional()),
};

constexpr std::string_view fileInBatchResponseTypeStorageTypePropEnum[] = {"s3", "azure"};

// The nested file is checked by its own table, and its faults carry the path, as in "file.size in
// body is required".
constexpr Field kFileInBatchResponseFields[] = {
    F<&FileInBatchResponse::CreateBlueprint>("create_blueprint", Optional()),
    F<&FileInBatchResponse::File>("file", Optional()),
    F<&FileInBatchResponse::MaxChunkSize>("max_chunk_size", Optional()),
    F<&FileInBatchResponse::MaxChunksCount>("max_chunks_count", Optional()),
    F<&FileInBatchResponse::MinChunkSize>("min_chunk_size", Optional()),
    F<&FileInBatchResponse::StorageType>("storage_type",
                                         Optional().Enum(fileInBatchResponseTypeStorageTypePropEnum)),
};

// Repeats the kinds of File, so a new kind has to go into both lists if both records are to accept
// it.
constexpr std::string_view packageContentsFileTypeKindPropEnum[] = {
    "file", "directory", "zip_mac", "zip_windows", "manifest", "metadata", "package_contents"};

constexpr Field kPackageContentsFileFields[] = {
    F<&PackageContentsFile::Completed>("completed", Settable().ReadOnly()),
    F<&PackageContentsFile::DownloadURL>("download_url", Optional().ReadOnly()),
    F<&PackageContentsFile::ID>("id", Optional().ReadOnly()),
    F<&PackageContentsFile::Kind>("kind", Optional().Enum(packageContentsFileTypeKindPropEnum)),
    F<&PackageContentsFile::LastModified>("last_modified", Optional()),
    F<&PackageContentsFile::Name>("name", Optional()),
    F<&PackageContentsFile::Size>("size", Optional()),
};

constexpr std::string_view packageZipAttributesTypeTypePropEnum[] = {"mac", "win"};

// An empty type passes the enum check and is dropped on writing, because Optional treats it as
// absent.
constexpr Field kPackageZipAttributesFields[] = {
    F<&PackageZipAttributes::Type>("type", Optional().Enum(packageZipAttributesTypeTypePropEnum)),
};

}  // namespace

// Each line ties a record to its table. They stand outside the unnamed namespace because the
// records do, and in this file because the tables are visible nowhere else.
VUSK_JSON_RECORD_DEFINE(File, kFileFields)
VUSK_JSON_RECORD_DEFINE(FileInBatch, kFileInBatchFields)
VUSK_JSON_RECORD_DEFINE(FileInBatchFinalize, kFileInBatchFinalizeFields)
VUSK_JSON_RECORD_DEFINE(FileInBatchFinalizeError, kFileInBatchFinalizeErrorFields)
VUSK_JSON_RECORD_DEFINE(FileInBatchResponse, kFileInBatchResponseFields)
VUSK_JSON_RECORD_DEFINE(PackageContentsFile, kPackageContentsFileFields)
VUSK_JSON_RECORD_DEFINE(PackageZipAttributes, kPackageZipAttributesFields)

}  // namespace vusk::client::records
