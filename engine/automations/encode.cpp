/*
 * Turns an automation into a portable base64 string and reads such a string back. On export,
 * Envelope copies the automation's record into the section of its kind, the field tables give the
 * JSON keys, and Base64 wraps the text. On import the steps run in reverse: Unbase64, then the
 * JSON parser, then the checks on times and on the section that source names. Failures come back
 * as error results whose code tells encoding, decoding and a missing section apart. The tables are
 * constants, so calls share no changing state here.
 */
#include "engine/automations/encode.h"

#include <fmt/format.h>

#include <array>

#include "engine/automations/kinds.h"
#include "pkg/jsonmodel/fields.h"

namespace vusk::automations {

namespace {

using jsonmodel::Always;
using jsonmodel::F;
using jsonmodel::Field;
using jsonmodel::Optional;

// Rows stand in the order in which the keys appear in the JSON. The tests compare exports byte for
// byte, so moving a row or renaming a key changes the format.
constexpr Field kPortalDownloadFields[] = {
    F<&PortalDownloadFields::Name>("name", Always()),
    F<&PortalDownloadFields::PortalSubdomain>("portal_subdomain", Always()),
    F<&PortalDownloadFields::PortalID>("portal_id", Always()),
    F<&PortalDownloadFields::Destination>("destination", Always()),
    F<&PortalDownloadFields::EffectiveTime>("effective_time", Always()),
    F<&PortalDownloadFields::CreatePackageFolder>("create_package_folder", Always()),
    F<&PortalDownloadFields::Enabled>("enabled", Always()),
    F<&PortalDownloadFields::DownloadPriority>("download_priority", Always()),
};

constexpr Field kAllPortalsDownloadFields[] = {
    F<&AllPortalsDownloadFields::Name>("name", Always()),
    F<&AllPortalsDownloadFields::TeamID>("team_id", Always()),
    F<&AllPortalsDownloadFields::Destination>("destination", Always()),
    F<&AllPortalsDownloadFields::EffectiveTime>("effective_time", Always()),
    F<&AllPortalsDownloadFields::CreatePackageFolder>("create_package_folder", Always()),
    F<&AllPortalsDownloadFields::CreatePortalSubfolder>("create_portal_subfolder", Always()),
    F<&AllPortalsDownloadFields::Enabled>("enabled", Always()),
    F<&AllPortalsDownloadFields::DownloadPriority>("download_priority", Always()),
};

// The timeout is a bare count of nanoseconds: two minutes is written as 120000000000.
constexpr Field kPortalUploadFields[] = {
    F<&PortalUploadFields::Name>("name", Always()),
    F<&PortalUploadFields::Enabled>("enabled", Always()),
    F<&PortalUploadFields::Directory>("directory", Always()),
    F<&PortalUploadFields::PackageNameSuffix>("package_name_suffix", Always()),
    F<&PortalUploadFields::DeleteFilesAfterUpload>("delete_files_after_upload", Always()),
    F<&PortalUploadFields::SendLooseFiles>("send_loose_files", Always()),
    F<&PortalUploadFields::UploadPriority>("upload_priority", Always()),
    F<&PortalUploadFields::Blacklist>("blacklist", Always()),
    F<&PortalUploadFields::Timeout>("timeout", Always()),
    F<&PortalUploadFields::PortalSubdomain>("portal_subdomain", Always()),
    F<&PortalUploadFields::PortalPassword>("portal_password", Always()),
    F<&PortalUploadFields::PortalID>("portal_id", Always()),
    F<&PortalUploadFields::SenderEmail>("sender_email", Always()),
    F<&PortalUploadFields::Message>("message", Always()),
};

// Always() keeps an empty field in the text: an absent tag or package_expiration is written as
// null, not left out.
constexpr Field kTeamUploadFields[] = {
    F<&TeamUploadFields::Name>("name", Always()),
    F<&TeamUploadFields::Enabled>("enabled", Always()),
    F<&TeamUploadFields::Directory>("directory", Always()),
    F<&TeamUploadFields::PackageNameSuffix>("package_name_suffix", Always()),
    F<&TeamUploadFields::DeleteFilesAfterUpload>("delete_files_after_upload", Always()),
    F<&TeamUploadFields::SendLooseFiles>("send_loose_files", Always()),
    F<&TeamUploadFields::UploadPriority>("upload_priority", Always()),
    F<&TeamUploadFields::Blacklist>("blacklist", Always()),
    F<&TeamUploadFields::Timeout>("timeout", Always()),
    F<&TeamUploadFields::TeamID>("team_id", Always()),
    F<&TeamUploadFields::TeamspaceID>("teamspace_id", Always()),
    F<&TeamUploadFields::Message>("message", Always()),
    F<&TeamUploadFields::RecipientEmails>("recipient_emails", Always()),
    F<&TeamUploadFields::PackageExpiration>("package_expiration", Always()),
    F<&TeamUploadFields::UnlimitedStorage>("unlimited_storage", Always()),
    F<&TeamUploadFields::LinkAccessLimit>("link_access_limit", Always()),
    F<&TeamUploadFields::LinkPassword>("link_password", Always()),
    F<&TeamUploadFields::Tag>("tag", Always()),
};

// Streams carry a whitelist where the uploads carry a blacklist, and have no keys for package
// suffix, loose files or deletion after upload.
constexpr Field kPortalStreamFields[] = {
    F<&PortalStreamFields::Name>("name", Always()),
    F<&PortalStreamFields::Enabled>("enabled", Always()),
    F<&PortalStreamFields::Directory>("directory", Always()),
    F<&PortalStreamFields::UploadPriority>("upload_priority", Always()),
    F<&PortalStreamFields::Whitelist>("whitelist", Always()),
    F<&PortalStreamFields::Timeout>("timeout", Always()),
    F<&PortalStreamFields::PortalSubdomain>("portal_subdomain", Always()),
    F<&PortalStreamFields::PortalPassword>("portal_password", Always()),
    F<&PortalStreamFields::PortalID>("portal_id", Always()),
    F<&PortalStreamFields::SenderEmail>("sender_email", Always()),
    F<&PortalStreamFields::Message>("message", Always()),
};

constexpr Field kTeamStreamFields[] = {
    F<&TeamStreamFields::Name>("name", Always()),
    F<&TeamStreamFields::Enabled>("enabled", Always()),
    F<&TeamStreamFields::Directory>("directory", Always()),
    F<&TeamStreamFields::UploadPriority>("upload_priority", Always()),
    F<&TeamStreamFields::Whitelist>("whitelist", Always()),
    F<&TeamStreamFields::Timeout>("timeout", Always()),
    F<&TeamStreamFields::TeamID>("team_id", Always()),
    F<&TeamStreamFields::TeamspaceID>("teamspace_id", Always()),
    F<&TeamStreamFields::Message>("message", Always()),
    F<&TeamStreamFields::RecipientEmails>("recipient_emails", Always()),
    F<&TeamStreamFields::PackageExpiration>("package_expiration", Always()),
    F<&TeamStreamFields::UnlimitedStorage>("unlimited_storage", Always()),
    F<&TeamStreamFields::LinkAccessLimit>("link_access_limit", Always()),
    F<&TeamStreamFields::LinkPassword>("link_password", Always()),
    F<&TeamStreamFields::Tag>("tag", Always()),
};

// A section that is not set is written as null, so the envelope has the same keys for each kind.
// Note that portal_stream comes before team_upload.
constexpr Field kEncodedAutomationFields[] = {
    F<&EncodedAutomation::Source>("source", Always()),
    F<&EncodedAutomation::PortalDownload>("portal_download", Always()),
    F<&EncodedAutomation::AllPortalsDownload>("all_portals_download", Always()),
    F<&EncodedAutomation::PortalUpload>("portal_upload", Always()),
    F<&EncodedAutomation::PortalStream>("portal_stream", Always()),
    F<&EncodedAutomation::TeamUpload>("team_upload", Always()),
    F<&EncodedAutomation::TeamStream>("team_stream", Always()),
};

// ---- Standard padded base64 -----------------------------------------------------------------------

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Takes three bytes at a time as one 24-bit number and cuts it into four 6-bit indexes into
// kAlphabet. "{}" is 0x7B 0x7D, so v is 0x7B7D00, the indexes are 30, 55, 52, and the result is
// "e30=".
std::string Base64(const std::string& in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  for (size_t i = 0; i < in.size(); i += 3) {
    const size_t n = std::min<size_t>(3, in.size() - i);
    uint32_t v = 0;
    // Missing bytes of the last group count as zero bits. The cast keeps bytes above 0x7F from
    // being sign-extended over the earlier ones.
    for (size_t j = 0; j < 3; ++j) v = v << 8 | (j < n ? static_cast<unsigned char>(in[i + j]) : 0);
    // n bytes need n + 1 symbols; the rest of the four places are padding, so one byte left over
    // gives two symbols and "==".
    for (size_t j = 0; j < 4; ++j) out.push_back(j <= n ? kAlphabet[(v >> (18 - 6 * j)) & 63] : '=');
  }
  return out;
}

// Line breaks are skipped; "illegal base64 data at input byte N" names the first bad byte.
errors::Result<std::string> Unbase64(const std::string& in) {
  // Reverse of kAlphabet, with -1 for bytes outside it, '=' included. It has 256 entries so that
  // an unsigned char can index it directly.
  std::array<int, 256> value{};
  value.fill(-1);
  for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kAlphabet[i])] = i;
  auto bad = [](size_t at) {
    return errors::New(fmt::format("failed to decode base64 data: illegal base64 data at input byte {}", at),
                       kCodeDecodeAutomation);
  };
  // The symbols with their places in the text.
  std::vector<std::pair<unsigned char, size_t>> symbols;
  // Positions in the original text are kept, so that an error offset still counts the line breaks
  // dropped here.
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\r' && in[i] != '\n') symbols.emplace_back(static_cast<unsigned char>(in[i]), i);
  }
  std::string out;
  for (size_t g = 0; g < symbols.size(); g += 4) {
    // The text ends inside a group of four. The offset given is then the length of the whole
    // input: 3 for "e30".
    if (g + 4 > symbols.size()) return bad(in.size());
    uint32_t v = 0;
    int padding = 0;
    for (size_t j = 0; j < 4; ++j) {
      const auto [c, at] = symbols[g + j];
      const bool last = g + 4 == symbols.size();
      // "xx==" or "xxx=" ends the text.
      if (c == '=' && last && j >= 2 && (j == 3 || symbols[g + 3].first == '=')) {
        // Padding still shifts v by six bits, so the real bytes stay at the same places in the
        // 24-bit number.
        ++padding;
        v <<= 6;
        continue;
      }
      // Padding in a wrong place also ends here, since '=' has no value: "e=30" fails at byte 1.
      if (padding > 0 || value[c] < 0) return bad(at);
      v = v << 6 | static_cast<uint32_t>(value[c]);
    }
    // One '=' leaves two bytes and "==" leaves one, taken from the high end of v.
    for (int j = 0; j < 3 - padding; ++j) out.push_back(static_cast<char>((v >> (16 - 8 * j)) & 0xff));
  }
  return out;
}

// The fields of one automation, copied under its lock by Record().
errors::Result<EncodedAutomation> Envelope(Automation& a) {
  EncodedAutomation e;
  // The visitor is generic over the kind tag, which supplies both the source value and the pointer
  // to the matching member of the envelope. The other sections stay unset.
  const bool known = VisitKind(a, [&](auto kind, auto& typed) {
    using Kind = decltype(kind);
    e.Source = Kind::kSource;
    e.*Kind::kSection = SectionOf<Kind>(typed.Record());
  });
  if (!known) {
    return errors::New(
        fmt::format("failed to marshal json string: unsupported automation type {}", a.TypeName()),
        kCodeEncodeAutomation);
  }
  return e;
}

// A section's effective time must be RFC 3339 text, as a time value in JSON must.
errors::ErrorPtr CheckTime(const std::string& text) {
  // A null result means the text is valid. The check does not alter the text, which stays in the
  // section as it was written.
  if (base::Time::ParseRFC3339(text)) return nullptr;
  return errors::New(fmt::format("failed to unmarshal json data: parsing time \"{}\" as RFC 3339", text),
                     kCodeDecodeAutomation);
}

}  // namespace

// Ties each struct to its table above. A new field needs both the struct member and a row, or it
// is missing from the JSON.
VUSK_JSON_RECORD_DEFINE(PortalDownloadFields, kPortalDownloadFields)
VUSK_JSON_RECORD_DEFINE(AllPortalsDownloadFields, kAllPortalsDownloadFields)
VUSK_JSON_RECORD_DEFINE(PortalUploadFields, kPortalUploadFields)
VUSK_JSON_RECORD_DEFINE(TeamUploadFields, kTeamUploadFields)
VUSK_JSON_RECORD_DEFINE(PortalStreamFields, kPortalStreamFields)
VUSK_JSON_RECORD_DEFINE(TeamStreamFields, kTeamStreamFields)
VUSK_JSON_RECORD_DEFINE(EncodedAutomation, kEncodedAutomationFields)

errors::Result<std::string> EncodeAutomation(Automation& automation) {
  // From here on the work is done on the copied fields, not on the automation.
  auto [envelope, err] = Envelope(automation);
  if (err) return err;
  auto [json, encErr] = jsonmodel::Encode(envelope);
  if (encErr)
    return errors::New(fmt::format("failed to marshal json string: {}", encErr), kCodeEncodeAutomation);
  return Base64(json);
}

errors::Result<EncodedAutomation> DecodeAutomation(const std::string& data) {
  auto [json, err] = Unbase64(data);
  if (err) return err;
  EncodedAutomation e;
  if (auto decErr = jsonmodel::UnmarshalBinary(json, e)) {
    return errors::New(fmt::format("failed to unmarshal json data: {}", decErr), kCodeDecodeAutomation);
  }
  // Every section's time is checked, whichever kind the source names.
  errors::ErrorPtr timeErr;
  bool sectionPresent = false;
  AnyKind([&](auto kind) {
    using Kind = decltype(kind);
    const auto& section = e.*Kind::kSection;
    // Only sections that have an EffectiveTime member compile this check; for the others the
    // branch is dropped.
    if constexpr (requires { section->EffectiveTime; }) {
      if (section) timeErr = CheckTime(section->EffectiveTime);
    }
    // The source value is compared exactly, case included. Sections of other kinds may be present
    // too, and they do not count here.
    sectionPresent = sectionPresent || (e.Source == Kind::kSource && section);
    // True asks to end the walk at a bad time. Going on could let a later section with a good time
    // overwrite timeErr with null.
    return timeErr != nullptr;
  });
  // A bad time is reported ahead of a missing section, even when the source is unknown.
  if (timeErr) return timeErr;
  if (!sectionPresent) return errors::New("invalid encoded automation data", kCodeInvalidEncodedAutomation);
  return e;
}

}  // namespace vusk::automations
