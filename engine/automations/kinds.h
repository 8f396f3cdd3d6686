#pragma once

// The automation kinds, one row each: the class, its stored record, its section of the export
// string with the fields that section holds, and its store and manager calls. The store's load,
// the export and import, the service's saves, deletes and provisioning, and the local API's list,
// folder checks and import read the rows; a new kind is a new row (and its class, table and
// handlers).

#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "engine/automations/all_portals_download.h"
#include "engine/automations/backend.h"
#include "engine/automations/encode.h"
#include "engine/automations/manager.h"
#include "engine/automations/portal_download.h"
#include "engine/automations/portal_upload.h"
#include "engine/automations/storage.h"
#include "engine/automations/stream.h"
#include "engine/automations/team_upload.h"

namespace vusk::automations {

// A field of the record and the field of the export section that holds it.
template <auto RecordField, auto SectionField>
struct Same {};

template <class... Pairs>
struct SectionFields {};

// The pairs of several lists as one list.
template <class... Lists>
struct JoinedFields;
template <class List>
struct JoinedFields<List> {
  using type = List;
};
template <class... A, class... B, class... Rest>
struct JoinedFields<SectionFields<A...>, SectionFields<B...>, Rest...>
    : JoinedFields<SectionFields<A..., B...>, Rest...> {};
template <class... Lists>
using Joined = typename JoinedFields<Lists...>::type;

// The groups of fields that kinds share, as their classes share them; the section's order of
// its keys is the encoder's, not this.
template <class R, class S>
using DownloadFields =
    SectionFields<Same<&R::name, &S::Name>, Same<&R::destination, &S::Destination>,
                  Same<&R::effectiveTime, &S::EffectiveTime>,
                  Same<&R::createPackageFolder, &S::CreatePackageFolder>, Same<&R::enabled, &S::Enabled>,
                  Same<&R::priority, &S::DownloadPriority>>;
template <class R, class S>
using WatchedFields =
    SectionFields<Same<&R::name, &S::Name>, Same<&R::enabled, &S::Enabled>,
                  Same<&R::directory, &S::Directory>, Same<&R::priority, &S::UploadPriority>,
                  Same<&R::timeout, &S::Timeout>, Same<&R::message, &S::Message>>;
template <class R, class S>
using SendFolderFields =
    SectionFields<Same<&R::packageNameSuffix, &S::PackageNameSuffix>,
                  Same<&R::deleteFilesAfterUpload, &S::DeleteFilesAfterUpload>,
                  Same<&R::sendLooseFiles, &S::SendLooseFiles>, Same<&R::blacklist, &S::Blacklist>>;
template <class R, class S>
using StreamFields = SectionFields<Same<&R::whitelist, &S::Whitelist>>;
template <class R, class S>
using PortalFields = SectionFields<Same<&R::portalSubdomain, &S::PortalSubdomain>,
                                   Same<&R::portalPassword, &S::PortalPassword>,
                                   Same<&R::portalID, &S::PortalID>, Same<&R::senderEmail, &S::SenderEmail>>;
template <class R, class S>
using TeamFields = SectionFields<
    Same<&R::teamID, &S::TeamID>, Same<&R::teamspaceID, &S::TeamspaceID>,
    Same<&R::recipientEmails, &S::RecipientEmails>, Same<&R::packageExpiration, &S::PackageExpiration>,
    Same<&R::unlimitedStorage, &S::UnlimitedStorage>, Same<&R::linkAccessLimit, &S::LinkAccessLimit>,
    Same<&R::linkPassword, &S::LinkPassword>, Same<&R::tag, &S::Tag>>;

// What a create of each kind does before it adds the automation: the backend checks it makes off
// the manager lock (creates.cpp), and the field no two automations of the kind share. A row names
// one of these; the manager's one create reads it.
// Looks the portal id up by the subdomain.
struct PortalDownloadCreate {
  static errors::ErrorPtr Check(const Backend& b, const base::Context& ctx,
                                PortalDownloadAutomationRecord& r);
  static constexpr auto kUnique = &PortalDownloadAutomationRecord::portalID;
  static constexpr const char* kDuplicate = "Duplicate portal download automation for portal ";
};

// No backend check: made at once under the manager lock, and so also after Stop.
struct AllPortalsDownloadCreate {
  static constexpr auto kUnique = &AllPortalsDownloadAutomationRecord::teamID;
  static constexpr const char* kDuplicate = "Duplicate all portals download automation for teamID ";
};

// The portal kinds keep the id of the portal that the subdomain and password open.
struct PortalUploadCreate {
  static errors::ErrorPtr Check(const Backend& b, const base::Context& ctx, PortalUploadAutomationRecord& r);
};
struct PortalStreamCreate {
  static errors::ErrorPtr Check(const Backend& b, const base::Context& ctx, PortalStreamAutomationRecord& r);
};
// The team kinds check the user's membership and the team's upload policy.
struct TeamUploadCreate {
  static errors::ErrorPtr Check(const Backend& b, const base::Context& ctx, TeamUploadAutomationRecord& r);
};
struct TeamStreamCreate {
  static errors::ErrorPtr Check(const Backend& b, const base::Context& ctx, TeamStreamAutomationRecord& r);
};

// A row: the class, its record and section, where the section sits in the envelope, the store's
// load of every record of the kind and its save and delete of one, the source that names it,
// what its automation is built with, what its create checks, and the fields of its section.
template <class A, class Sec, auto SectionMember, auto LoadAllMember,
          errors::ErrorPtr (Storage::*SaveMember)(const typename A::RecordType&) const,
          errors::ErrorPtr (Storage::*StoreDeleteMember)(const std::string&) const, const char* const& Source,
          class Deps_, class Create_, template <class, class> class... Groups>
struct KindRow {
  using Automation = A;
  using Record = typename A::RecordType;
  using Section = Sec;
  using Deps = Deps_;
  using Create = Create_;
  static constexpr const char* kSource = Source;
  static constexpr auto kSection = SectionMember;
  static constexpr auto kLoadAll = LoadAllMember;
  static constexpr auto kSave = SaveMember;
  static constexpr auto kStoreDelete = StoreDeleteMember;
  static constexpr auto kCreate = &Manager::Create<KindRow>;  // the manager's create of one
  static constexpr auto kDelete = &Manager::Delete<KindRow>;  // the manager's delete of one
  using Fields = Joined<Groups<Record, Section>...>;
};

// The fields only one kind has.
template <class R, class S>
using PortalDownloadOwn =
    SectionFields<Same<&R::portalSubdomain, &S::PortalSubdomain>, Same<&R::portalID, &S::PortalID>>;
template <class R, class S>
using AllPortalsDownloadOwn =
    SectionFields<Same<&R::teamID, &S::TeamID>, Same<&R::createPortalSubfolder, &S::CreatePortalSubfolder>>;

using PortalDownloadKind =
    KindRow<PortalDownloadAutomation, PortalDownloadFields, &EncodedAutomation::PortalDownload,
            &Storage::LoadAllPortalDownloadAutomations, &Storage::SavePortalDownloadAutomation,
            &Storage::DeletePortalDownloadAutomation, kSourcePortalDownload, DownloadAutomationDeps,
            PortalDownloadCreate, DownloadFields, PortalDownloadOwn>;
using AllPortalsDownloadKind =
    KindRow<AllPortalsDownloadAutomation, AllPortalsDownloadFields, &EncodedAutomation::AllPortalsDownload,
            &Storage::LoadAllAllPortalsDownloadAutomations, &Storage::SaveAllPortalsDownloadAutomation,
            &Storage::DeleteAllPortalsDownloadAutomation, kSourceAllPortalsDownload, DownloadAutomationDeps,
            AllPortalsDownloadCreate, DownloadFields, AllPortalsDownloadOwn>;
using PortalUploadKind =
    KindRow<PortalUploadAutomation, PortalUploadFields, &EncodedAutomation::PortalUpload,
            &Storage::LoadAllPortalUploadAutomations, &Storage::SavePortalUploadAutomation,
            &Storage::DeletePortalUploadAutomation, kSourcePortalUpload, WatchedFolderDeps,
            PortalUploadCreate, WatchedFields, SendFolderFields, PortalFields>;
using TeamUploadKind = KindRow<TeamUploadAutomation, TeamUploadFields, &EncodedAutomation::TeamUpload,
                               &Storage::LoadAllTeamUploadAutomations, &Storage::SaveTeamUploadAutomation,
                               &Storage::DeleteTeamUploadAutomation, kSourceTeamUpload, WatchedFolderDeps,
                               TeamUploadCreate, WatchedFields, SendFolderFields, TeamFields>;
using PortalStreamKind =
    KindRow<PortalStreamAutomation, PortalStreamFields, &EncodedAutomation::PortalStream,
            &Storage::LoadAllPortalStreamAutomations, &Storage::SavePortalStreamAutomation,
            &Storage::DeletePortalStreamAutomation, kSourcePortalStream, WatchedFolderDeps,
            PortalStreamCreate, WatchedFields, StreamFields, PortalFields>;
using TeamStreamKind = KindRow<TeamStreamAutomation, TeamStreamFields, &EncodedAutomation::TeamStream,
                               &Storage::LoadAllTeamStreamAutomations, &Storage::SaveTeamStreamAutomation,
                               &Storage::DeleteTeamStreamAutomation, kSourceTeamStream, WatchedFolderDeps,
                               TeamStreamCreate, WatchedFields, StreamFields, TeamFields>;

// The rows in the order the store loads them.
using Kinds = std::tuple<PortalDownloadKind, AllPortalsDownloadKind, PortalUploadKind, TeamUploadKind,
                         PortalStreamKind, TeamStreamKind>;

// Calls fn(Kind{}) for each row in order while it answers false; true when one answered true.
template <class Fn>
bool AnyKind(Fn&& fn) {
  return std::apply([&](auto... kind) { return (fn(kind) || ...); }, Kinds{});
}

// Calls fn(Kind{}, typed) with the row of the automation and the automation as its class;
// false when no row holds its kind.
template <class Fn>
bool VisitKind(automations::Automation& a, Fn&& fn) {
  return AnyKind([&](auto kind) {
    auto* typed = dynamic_cast<typename decltype(kind)::Automation*>(&a);
    if (typed) fn(kind, *typed);
    return typed != nullptr;
  });
}

namespace detail {

// Values between a record field and its export field: durations are nanoseconds, the
// effective time RFC 3339 text, and a list the section lacks is an empty one.
template <class T>
void Convert(const T& from, T& to) {
  to = from;
}
inline void Convert(const base::Time& from, std::string& to) { to = from.FormatRFC3339Nano(); }
inline void Convert(const std::string& from, base::Time& to) {
  to = base::Time::ParseRFC3339(from).value_or(base::Time());
}
inline void Convert(const base::Duration& from, int64_t& to) { to = from.count(); }
inline void Convert(const int64_t& from, base::Duration& to) { to = base::Duration(from); }
inline void Convert(const std::optional<base::Duration>& from, std::optional<int64_t>& to) {
  to = from ? std::optional<int64_t>(from->count()) : std::nullopt;
}
inline void Convert(const std::optional<int64_t>& from, std::optional<base::Duration>& to) {
  to = from ? std::optional<base::Duration>(*from) : std::nullopt;
}
inline void Convert(const std::vector<std::string>& from, std::optional<std::vector<std::string>>& to) {
  to = from;
}
inline void Convert(const std::optional<std::vector<std::string>>& from, std::vector<std::string>& to) {
  to = from.value_or(std::vector<std::string>{});
}

template <class Rec, class Sec, auto... R, auto... S>
void ToSection(const Rec& r, Sec& s, SectionFields<Same<R, S>...>) {
  (Convert(r.*R, s.*S), ...);
}
template <class Rec, class Sec, auto... R, auto... S>
void FromSection(const Sec& s, Rec& r, SectionFields<Same<R, S>...>) {
  (Convert(s.*S, r.*R), ...);
}

}  // namespace detail

// The export section of a record; the id and creation time are not part of it.
template <class Kind>
typename Kind::Section SectionOf(const typename Kind::Record& r) {
  typename Kind::Section s{};
  detail::ToSection(r, s, typename Kind::Fields{});
  return s;
}

template <class Sec, class Rows = Kinds>
struct KindOfSection;
template <class Sec, class K, class... Rest>
struct KindOfSection<Sec, std::tuple<K, Rest...>>
    : std::conditional_t<std::is_same_v<typename K::Section, Sec>, std::type_identity<K>,
                         KindOfSection<Sec, std::tuple<Rest...>>> {};

// The record that an import creates from a decoded section; the id and the creation time are
// left to the create, which also looks the portal id up again.
template <class Sec>
auto RecordFrom(const Sec& s) {
  using Kind = typename KindOfSection<Sec>::type;
  typename Kind::Record r{};
  detail::FromSection(s, r, typename Kind::Fields{});
  return r;
}

}  // namespace vusk::automations
