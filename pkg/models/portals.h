#pragma once

// Portal records: a team's public drop-off page and the fields of its metadata form.

#include "pkg/models/common.h"

namespace vusk::models {

struct PortalInfoBranding {
  std::string BackgroundURL;
  std::string LogoURL;
  std::string PrimaryColor;
  VUSK_JSON_RECORD(PortalInfoBranding)
};

// One field of a portal's metadata form: the only record with enumerations.
struct PortalMetadataFormField {
  std::string DefaultValue;         // at most 255 characters
  std::string Description;          // at most 255 characters
  std::string Label;                // at most 255 characters
  std::optional<std::string> Name;  // required; at most 255 characters
  List<std::string> Options;        // each at most 255 characters
  int64_t Position = 0;
  std::optional<std::string> Type;        // required; one of kPortalMetadataFormFieldTypes
  std::optional<std::string> Visibility;  // required; one of kPortalMetadataFormFieldVisibilities
  VUSK_JSON_RECORD(PortalMetadataFormField)
};

inline constexpr std::string_view kPortalMetadataFormFieldTypes[] = {
    "checkbox", "radio", "dropdown", "date",         "short_text",          "long_text",
    "number",   "url",   "email",    "package_name", "package_description", "sender_email",
};
inline constexpr std::string_view kPortalMetadataFormFieldVisibilities[] = {"required", "optional",
                                                                            "readonly", "hidden"};

struct PortalInfo {
  bool AccessCodeRequired = false;
  bool Active = false;
  PortalInfoBranding Branding;  // always written
  bool FormDataRequired = false;
  std::string ID;
  std::string Message;
  RecordList<PortalMetadataFormField> Metadata;
  std::string Name;
  std::string Subdomain;
  VUSK_JSON_RECORD(PortalInfo)
};

struct PortalInfos : std::vector<std::optional<PortalInfo>> {
  using vector::vector;
  VUSK_JSON_CONTAINER(PortalInfos)
};

}  // namespace vusk::models
