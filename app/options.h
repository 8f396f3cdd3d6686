#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "pkg/base/failure.h"
#include "pkg/base/result.h"
#include "pkg/flags/flags.h"

namespace vusk::app {

inline constexpr std::string_view defaultListenAddress = "http://localhost:8080";
// The backend API address when -api is not given.
inline constexpr std::string_view defaultAPIAddress = "https://api.vusk.example";

// The command line of the agent.
struct Options {
  bool version = false;
  std::string listen;
  std::string config_dir;
  std::string config;
  bool autoresume = false;
  std::string api;
  std::string api_key;
  std::string log_out;
  std::string log_level;
  std::string log_format;
  std::string log_timestamp_format;
  // Service flags (hidden by the hideServiceCMDArgs build switch; their defaults apply then).
  std::string app_version;
  std::string chunk_size = "100MB";
  std::string client_type;
  bool pprof = false;
  std::string pprof_port = "6060";
  std::string secret_key;
  std::string secret_key_file;
  std::chrono::nanoseconds automation_poll_interval = std::chrono::seconds(10);
  std::chrono::nanoseconds progress_poll_interval = std::chrono::seconds(30);
};

// Whether the build switch hides the service flags: any text but "" and "false" (any case).
bool ServiceFlagsHidden(std::string_view hide_switch);

// Defines the agent's flags on fs, writing into opts (which takes their defaults).
void DefineFlags(flags::FlagSet& fs, Options& opts, std::string_view hide_switch);

// The secret key held in the file at path: its text without the white space around it. The
// file must be a regular file that neither its group nor others may read or write, and hold
// a key: an empty key would turn the key check off.
base::Result<std::string> ReadSecretKeyFile(const std::string& path);

// Takes the key from -secret-key-file into opts.secret_key when that flag is given; a refusal
// is the text to report, in the form of the flag parser's.
std::string LoadSecretKeyFile(Options& opts);

}  // namespace vusk::app
