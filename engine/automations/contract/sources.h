#pragma once

namespace vusk::automations {

// The source values that automations stamp on the transfers they create (with their id as the
// transfer's source id).
inline constexpr const char* kSourcePortalDownload = "portal_download_automation";
inline constexpr const char* kSourceAllPortalsDownload = "all_portals_download_automation";
inline constexpr const char* kSourcePortalUpload = "portal_upload_automation";
inline constexpr const char* kSourceTeamUpload = "team_upload_automation";
inline constexpr const char* kSourcePortalStream = "portal_stream_automation";
inline constexpr const char* kSourceTeamStream = "team_stream_automation";

}  // namespace vusk::automations
