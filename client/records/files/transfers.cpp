// The field tables of the transfers to outside storage.

#include "client/records/files/transfer_details.h"
#include "client/records/files/transfer_file.h"
#include "client/records/files/transfer_simple_details.h"
#include "client/records/files/transfer_to_storage.h"
#include "pkg/jsonmodel/fields.h"

namespace vusk::client::records {

namespace {

using namespace jsonmodel;

// The two directions a transfer request may name. The same pair is spelled out again for each of
// the two answer records below, so a new direction has to be added to three arrays.
constexpr std::string_view transferToStorageTypeDirectionPropEnum[] = {"cloud_to_vusk", "vusk_to_cloud"};

// Files and SourceDirectoryIds are marked Always, unlike the Optional rows around them; both are
// std::optional vectors, so an unset list and an empty one are different states in the struct.
// Direction is Optional, and its allowed strings are checked against the array above, not by the
// type, which is a plain std::string.
constexpr Field kTransferToStorageFields[] = {
    F<&TransferToStorage::Authorization>("authorization", Optional()),
    F<&TransferToStorage::AuthorizationCode>("authorization_code", Optional()),
    F<&TransferToStorage::CloudConnectionID>("cloud_connection_id", Optional()),
    F<&TransferToStorage::Direction>("direction", Optional().Enum(transferToStorageTypeDirectionPropEnum)),
    F<&TransferToStorage::Files>("files", Always()),
    F<&TransferToStorage::NotifyEmail>("notify_email", Optional().Email()),
    F<&TransferToStorage::Provider>("provider", Optional()),
    F<&TransferToStorage::SourceDirectoryIds>("source_directory_ids", Always()),
    F<&TransferToStorage::TargetDirectoryID>("target_directory_id", Optional()),
};

// Kind is a plain string in TransferFile, so this array is what limits it to these two values.
constexpr std::string_view transferFileTypeKindPropEnum[] = {"file", "directory"};

// Only the id is Required, and it is the one std::optional member of TransferFile. Size is a plain
// int64_t starting at 0, so an empty file and a size never filled in look the same in the struct.
constexpr Field kTransferFileFields[] = {
    F<&TransferFile::ID>("id", Required()),
    F<&TransferFile::Kind>("kind", Optional().Enum(transferFileTypeKindPropEnum)),
    F<&TransferFile::LastModified>("last_modified", Optional()),
    F<&TransferFile::Name>("name", Optional()),
    F<&TransferFile::Path>("path", Optional()),
    F<&TransferFile::Size>("size", Optional()),
};

// The keys here are auth and type, unlike ProgressChannel, whose members are Auth, Provider and
// Topic, so the two records can't stand in for each other.
constexpr Field kTransferDetailsProgressChannelFields[] = {
    F<&TransferDetailsProgressChannel::Auth>("auth", Optional()),
    F<&TransferDetailsProgressChannel::Type>("type", Optional()),
};

// Holds the same two strings as the request's array in the opposite order, so don't rely on a
// position meaning the same direction in both.
constexpr std::string_view transferDetailsTypeDirectionPropEnum[] = {"vusk_to_cloud", "cloud_to_vusk"};

// Direction is ReadOnly here but writable in the request table, since this record reports a
// transfer already started. Retriable is an optional bool marked Settable, which keeps "not
// stated" apart from false, while Retries is a plain count that starts at 0.
constexpr Field kTransferDetailsFields[] = {
    F<&TransferDetails::AccessToken>("access_token", Optional().ReadOnly()),
    F<&TransferDetails::CreatedAt>("created_at", Optional().ReadOnly()),
    F<&TransferDetails::Direction>("direction",
                                   Optional().ReadOnly().Enum(transferDetailsTypeDirectionPropEnum)),
    F<&TransferDetails::ErrorMessage>("error_message", Optional().ReadOnly()),
    F<&TransferDetails::ID>("id", Optional()),
    F<&TransferDetails::ParentID>("parent_id", Optional().ReadOnly()),
    F<&TransferDetails::ProgressChannel>("progress_channel", Optional()),
    F<&TransferDetails::Provider>("provider", Optional()),
    F<&TransferDetails::Retriable>("retriable", Settable().ReadOnly()),
    F<&TransferDetails::Retries>("retries", Optional().ReadOnly()),
    F<&TransferDetails::Size>("size", Optional()),
    F<&TransferDetails::State>("state", Optional()),
    F<&TransferDetails::TargetDirectoryID>("target_directory_id", Optional()),
    F<&TransferDetails::UpdatedAt>("updated_at", Optional().ReadOnly()),
};

// Repeats the rows of the other transfer channel table because the member pointers name a
// different struct; a table can't be shared between two types even when their members match.
constexpr Field kTransferSimpleDetailsProgressChannelFields[] = {
    F<&TransferSimpleDetailsProgressChannel::Auth>("auth", Optional()),
    F<&TransferSimpleDetailsProgressChannel::Type>("type", Optional()),
};

// Kept separate from the array for TransferDetails though the contents are equal, so a change to
// one leaves the other as it was.
constexpr std::string_view transferSimpleDetailsTypeDirectionPropEnum[] = {"vusk_to_cloud", "cloud_to_vusk"};

// Matches the TransferDetails table row for row except that size and target_directory_id are
// absent, so code handling a listed transfer can't read those two from it.
constexpr Field kTransferSimpleDetailsFields[] = {
    F<&TransferSimpleDetails::AccessToken>("access_token", Optional().ReadOnly()),
    F<&TransferSimpleDetails::CreatedAt>("created_at", Optional().ReadOnly()),
    F<&TransferSimpleDetails::Direction>(
        "direction", Optional().ReadOnly().Enum(transferSimpleDetailsTypeDirectionPropEnum)),
    F<&TransferSimpleDetails::ErrorMessage>("error_message", Optional().ReadOnly()),
    F<&TransferSimpleDetails::ID>("id", Optional()),
    F<&TransferSimpleDetails::ParentID>("parent_id", Optional().ReadOnly()),
    F<&TransferSimpleDetails::ProgressChannel>("progress_channel", Optional()),
    F<&TransferSimpleDetails::Provider>("provider", Optional()),
    F<&TransferSimpleDetails::Retriable>("retriable", Settable().ReadOnly()),
    F<&TransferSimpleDetails::Retries>("retries", Optional().ReadOnly()),
    F<&TransferSimpleDetails::State>("state", Optional()),
    F<&TransferSimpleDetails::UpdatedAt>("updated_at", Optional().ReadOnly()),
};

}  // namespace

// The nested records need their own lines too: TransferToStorage holds TransferFile entries, and
// each details record holds its own channel type.
VUSK_JSON_RECORD_DEFINE(TransferToStorage, kTransferToStorageFields)
VUSK_JSON_RECORD_DEFINE(TransferFile, kTransferFileFields)
VUSK_JSON_RECORD_DEFINE(TransferDetailsProgressChannel, kTransferDetailsProgressChannelFields)
VUSK_JSON_RECORD_DEFINE(TransferDetails, kTransferDetailsFields)
VUSK_JSON_RECORD_DEFINE(TransferSimpleDetailsProgressChannel, kTransferSimpleDetailsProgressChannelFields)
VUSK_JSON_RECORD_DEFINE(TransferSimpleDetails, kTransferSimpleDetailsFields)

}  // namespace vusk::client::records
