#pragma once

#include <string_view>

namespace vusk::app {

// Values fixed when the program is built (see cmake/app.cmake).
extern const std::string_view versionNumber;      // the release's dotted version number
extern const std::string_view versionGithash;     // the source revision of the build
extern const std::string_view versionBuildstamp;  // the build's date and time with zone offset
extern const std::string_view userAgentDownloader;
extern const std::string_view userAgentUploader;
extern const std::string_view versionCheckURL;     // the version-check document; may be empty
extern const std::string_view hideServiceCMDArgs;  // anything but "" or "false" hides the service flags

inline constexpr std::string_view serverName = "VuskDesktop";
inline constexpr std::string_view clientTypeMac = "desktop-mac";
inline constexpr std::string_view vuskUserAgent = "vusk-agent";

}  // namespace vusk::app
