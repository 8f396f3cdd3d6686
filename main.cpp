// vusksrv: the transfer agent's entry point.
#include <curl/curl.h>
#include <fmt/core.h>
#include <malloc.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/agent.h"
#include "app/build_info.h"
#include "app/config_dir.h"
#include "app/exit_codes.h"
#include "app/options.h"
#include "app/version_check.h"
#include "pkg/base/bytesize.h"
#include "pkg/base/failure.h"
#include "pkg/base/text.h"
#include "pkg/errors/error.h"
#include "pkg/errors/stderr_logger.h"
#include "pkg/flags/flags.h"
#include "pkg/logging/logger.h"
#include "pkg/urls/url.h"

namespace vusk::app {
namespace {

constexpr uint64_t kMinChunkMiB = 5;

int Main(int argc, char** argv) {
  // Blocks of 128 KiB and more are mapped, and unmapped when freed. Left to itself the allocator
  // raises that size to the largest block freed so far (a package's file list, its records), and
  // from then on carves such blocks from its arenas, where the small records made meanwhile keep
  // the freed pages resident; it raises the size it trims its arenas at with it.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);  // NOLINT(concurrency-mt-unsafe): before any thread starts
  // Writes to closed pipes and sockets must fail, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  curl_global_init(CURL_GLOBAL_DEFAULT);

  // 1. The command line.
  Options opts;
  flags::FlagSet cmdline("vusksrv");
  DefineFlags(cmdline, opts, hideServiceCMDArgs);
  std::string diag;
  const flags::FlagSet::Outcome parsed =
      cmdline.Parse(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), diag);
  std::fputs(diag.c_str(), stderr);
  if (parsed == flags::FlagSet::Outcome::kHelp) return kExitOK;
  if (parsed == flags::FlagSet::Outcome::kError) return kExitCommandLine;
  // The key file is read once, here: a refused one is a command-line error.
  if (const std::string refused = LoadSecretKeyFile(opts); !refused.empty()) {
    std::fputs(refused.c_str(), stderr);
    return kExitCommandLine;
  }

  // 2. The version report, and nothing else.
  if (opts.version) return ReportVersion(versionCheckURL, stdout);

  // 3-4. The logger.
  auto [logger, log_err] =
      logging::NewLogger(opts.log_level, opts.log_timestamp_format, opts.log_format, opts.log_out);
  if (log_err) {
    std::fputs(fmt::format("failed to create logger: {}\n", log_err).c_str(), stdout);
    return kExitCommandLine;
  }
  const errors::StderrLogger stderr_logger;
  logger->Infof("Version: {}", versionNumber);
  logger->Infof("Hash: {}", versionGithash);
  logger->Infof("Timestamp: {}", versionBuildstamp);

  // 5. The backend address.
  auto [api, api_err] = urls::ParseURL(opts.api);
  if (api_err) {
    logger->Errorf("invalid apiHost ({}): {}", opts.api, api_err);
    return kExitAPIAddress;
  }
  if (api.scheme.empty()) {
    logger->Errorf("invalid api addr ({}): missing scheme", opts.api);
    return kExitAPIAddress;
  }
  if (api.host.empty()) {
    logger->Errorf("invalid api addr ({}): missing host", opts.api);
    return kExitAPIAddress;
  }

  // 6. The listen address; its form is checked when the listener opens.
  if (base::TrimSpace(opts.listen).empty()) {
    logger->Error("listen addr cannot be empty");
    return kExitListenAddress;
  }

  // 7. The configuration directory. A folder that cannot be made shows up when the
  // database is opened.
  std::string config_dir = opts.config_dir;
  if (config_dir.empty()) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): before any thread starts
    auto [dir, user_err] = DefaultConfigDir(std::getenv("HOME"));
    if (user_err) {
      logger->Errorf("set default configDir: get current user: {}", user_err);
      return kExitConfigDir;
    }
    config_dir = std::move(dir);
  }
  errors::Ignore(MakeConfigDir(config_dir), "a folder that cannot be made fails the database opening below");

  // 8. The chunk size.
  auto [chunk_size, sizeErr] = base::ParseByteSize(opts.chunk_size);
  std::string chunk_err;
  if (sizeErr) {
    chunk_err = fmt::format("failed to parse chunk size arg ({}): {}", opts.chunk_size, sizeErr->Message());
  } else if (chunk_size > static_cast<uint64_t>(INT64_MAX)) {
    chunk_err = fmt::format("failed to parse chunk size arg ({}): size does not fit a signed 64-bit count",
                            opts.chunk_size);
  } else if (static_cast<double>(chunk_size) / 1048576.0 < static_cast<double>(kMinChunkMiB)) {
    chunk_err = "chunk sizes less than 5MB are not supported by amazon s3";
  }
  if (!chunk_err.empty()) {
    logger->Error(chunk_err);
    errors::Ignore(stderr_logger.LogError(errors::New(chunk_err, errors::kCodeStartup)),
                   "the log has it too");
    return kExitChunkSize;
  }

  return RunAgent({.opts = opts,
                   .configDir = config_dir,
                   .api = api,
                   .chunkSize = static_cast<int64_t>(chunk_size),
                   .logger = logger,
                   .stderrLogger = stderr_logger});
}

}  // namespace
}  // namespace vusk::app

int main(int argc, char** argv) { return vusk::app::Main(argc, argv); }
