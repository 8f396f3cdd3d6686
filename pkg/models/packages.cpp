/*
 * Ties the package and link records to their JSON form. For each record, a constexpr table pairs
 * every member with its key and the rules for reading, writing and checking it, and the VUSK_MODEL
 * lines at the end join record and table. Rows follow the order in which the keys are written, so
 * moving a row changes the output.
 */
#include "pkg/models/packages.h"

#include "pkg/models/table.h"

namespace vusk::models {
namespace {
using namespace table;

constexpr Field kPartialPackageInfoFields[] = {
    F<&PartialPackageInfo::Description>("description", AlwaysRO()),
    F<&PartialPackageInfo::Name>("name", AlwaysRO()),
    F<&PartialPackageInfo::SenderEmail>("sender_email", AlwaysRO()),
    F<&PartialPackageInfo::Size>("size", AlwaysRO()),
};

constexpr Field kPackageFileFields[] = {
    F<&PackageFile::ID>("id", AlwaysRO()),
    F<&PackageFile::Kind>("kind", AlwaysRO()),
    F<&PackageFile::LastModified>("last_modified", AlwaysRO()),
    F<&PackageFile::Name>("name", AlwaysRO()),
    F<&PackageFile::Path>("path", AlwaysRO()),
    F<&PackageFile::Size>("size", AlwaysRO()),
    F<&PackageFile::VirusDetected>("virus_detected", AlwaysRO()),
};

// The row with the empty key spreads the partial record's own keys into the same object, ahead of
// files, id and token.
constexpr Field kPackageInfoFields[] = {
    F<&PackageInfo::PartialPackageInfo>("", Part()),
    F<&PackageInfo::Files>("files", AlwaysRO()),
    F<&PackageInfo::ID>("id", AlwaysRO()),
    F<&PackageInfo::Token>("token", AlwaysRO()),
};

// Every member is optional, so {} passes. The e-mail rule acts on a value that is given: "jo" is
// refused.
constexpr Field kCreateLinkRequestFields[] = {
    F<&CreateLinkRequest::AccessLimit>("access_limit", Settable()),
    F<&CreateLinkRequest::AccessLimitEnabled>("access_limit_enabled", Settable()),
    F<&CreateLinkRequest::Active>("active", Settable()),
    F<&CreateLinkRequest::CcSender>("cc_sender", Settable()),
    F<&CreateLinkRequest::Email>("email", Settable().Email()),
    F<&CreateLinkRequest::Expiry>("expiry", Settable()),
    F<&CreateLinkRequest::Password>("password", Settable()),
    F<&CreateLinkRequest::UnlimitedStorage>("unlimited_storage", Settable()),
    F<&CreateLinkRequest::UsePackagePassword>("use_package_password", Settable()),
};

constexpr Field kLinkInfoFields[] = {
    F<&LinkInfo::Email>("email", AlwaysRO().Email()),
    F<&LinkInfo::Expiry>("expiry", AlwaysRO()),
    F<&LinkInfo::ID>("id", AlwaysRO()),
    F<&LinkInfo::Locked>("locked", AlwaysRO()),
    F<&LinkInfo::Secret>("secret", AlwaysRO()),
};

}  // namespace

VUSK_MODEL(PartialPackageInfo, kPartialPackageInfoFields)
VUSK_MODEL(PackageFile, kPackageFileFields)
VUSK_MODEL(PackageInfo, kPackageInfoFields, .escape_html = true)
VUSK_MODEL(CreateLinkRequest, kCreateLinkRequestFields)
VUSK_MODEL(LinkInfo, kLinkInfoFields)

}  // namespace vusk::models
