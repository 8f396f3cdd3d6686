#include "app/build_info.h"

#ifndef VUSK_VERSION_NUMBER
#define VUSK_VERSION_NUMBER "0.0.0"
#endif
#ifndef VUSK_VERSION_GITHASH
#define VUSK_VERSION_GITHASH "0000000000000000000000000000000000000000"
#endif
#ifndef VUSK_VERSION_BUILDSTAMP
#define VUSK_VERSION_BUILDSTAMP "0001-01-01T00:00:00Z"
#endif
#ifndef VUSK_VERSION_CHECK_URL
#define VUSK_VERSION_CHECK_URL ""
#endif
#ifndef VUSK_HIDE_SERVICE_CMD_ARGS
#define VUSK_HIDE_SERVICE_CMD_ARGS ""
#endif

namespace vusk::app {

const std::string_view versionNumber = VUSK_VERSION_NUMBER;
const std::string_view versionGithash = VUSK_VERSION_GITHASH;
const std::string_view versionBuildstamp = VUSK_VERSION_BUILDSTAMP;
const std::string_view userAgentDownloader = "vusk-agent-downloader/1.0";
const std::string_view userAgentUploader = "vusk-agent-uploader/1.0";
const std::string_view versionCheckURL = VUSK_VERSION_CHECK_URL;
const std::string_view hideServiceCMDArgs = VUSK_HIDE_SERVICE_CMD_ARGS;

}  // namespace vusk::app
