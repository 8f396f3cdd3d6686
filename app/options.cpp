#include "app/options.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "pkg/base/text.h"

namespace vusk::app {

bool ServiceFlagsHidden(std::string_view hide_switch) {
  if (hide_switch.empty()) return false;
  std::string lower(hide_switch);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower != "false";
}

void DefineFlags(flags::FlagSet& fs, Options& o, std::string_view hide_switch) {
  using std::chrono::seconds;
  fs.Bool("version", &o.version, false,
          "Shows the current version/build number, as well as any available updates");
  fs.String("listen", &o.listen, std::string(defaultListenAddress),
            "Listen address (port will be system assigned if not specified or 0)");
  fs.String("config-dir", &o.config_dir, "",
            "Directory to load configuration file and persist transfer state");
  fs.String("config", &o.config, "",
            "Optional YAML configuration file name, loaded from config-dir. Its format is described in the "
            "developer documentation of the service.");
  fs.Bool("autoresume", &o.autoresume, false, "Resume all in progress transfers on startup");
  fs.String("api", &o.api, std::string(defaultAPIAddress), "Backend API host");
  fs.String("api-key", &o.api_key, "", "API Key to use in place of traditional credential signin");
  fs.String("log-out", &o.log_out, "stdout", "Where the logs are written (stdout, stderr, {filename})");
  fs.String("log-level", &o.log_level, "debug", "Log level (debug, info, warning, error)");
  fs.String("log-format", &o.log_format, "[%lvl%] %time%: %msg%\n",
            "Log line format (%lvl%, %time% and %msg% are replaced)");
  fs.String("log-timestamp-format", &o.log_timestamp_format, "%H:%M:%S",
            "Log time stamp format (strftime notation; empty for RFC 3339)");
  if (ServiceFlagsHidden(hide_switch)) return;
  fs.String("app-version", &o.app_version, "",
            "Desktop App Version to be passed to all api requests via http header");
  fs.String("chunk-size", &o.chunk_size, "100MB", "Uploader and Downloader chunk size");
  fs.String("client-type", &o.client_type, "",
            "Client type to pass on to API for login request for better tracking. Defaults to desktop-mac or "
            "desktop-win, depending on runtime OS");
  fs.Bool("pprof", &o.pprof, false, "Enable pprof profiling");
  fs.String("pprof-port", &o.pprof_port, "6060", "PPROF profiling server listen port");
  fs.String(
      "secret-key", &o.secret_key, "",
      "Secret Key that the server will require as a header, for local security purposes (was previously "
      "named api-key)");
  fs.String("secret-key-file", &o.secret_key_file, "",
            "File holding the Secret Key, read at start in place of secret-key (keeps the key out of the "
            "process list); neither group nor others may read it");
  fs.Duration("automation-poll-interval", &o.automation_poll_interval, seconds(10),
              "Interval between automation polls");
  fs.PositiveDuration("progress-poll-interval", &o.progress_poll_interval, seconds(30),
                      "Interval between upload progress publish events");
}

namespace {

// Far beyond any key; a larger file is not one.
constexpr off_t kMaxSecretKeyFileSize = 64 * 1024;

}  // namespace

base::Result<std::string> ReadSecretKeyFile(const std::string& path) {
  // Non-blocking, so that a FIFO in its place cannot hold the start; the checks are on the file opened.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return {"", base::NewFailure(fmt::format("open {}: {}", path, base::ErrnoText(errno)))};
  struct FD {
    int fd;
    ~FD() { ::close(fd); }
  } held{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return {"", base::NewFailure(fmt::format("stat {}: {}", path, base::ErrnoText(errno)))};
  if (!S_ISREG(st.st_mode)) return {"", base::NewFailure(fmt::format("{} is not a regular file", path))};
  if ((st.st_mode & 077) != 0) {
    return {"", base::NewFailure(fmt::format(
                    "{} is open to its group or others (mode {:04o}); allow its owner alone (chmod 600)",
                    path, st.st_mode & 07777))};
  }
  if (st.st_size > kMaxSecretKeyFileSize)
    return {"", base::NewFailure(fmt::format("{} is larger than a key ({} bytes)", path, st.st_size))};
  std::string text(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {"", base::NewFailure(fmt::format("read {}: {}", path, base::ErrnoText(errno)))};
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  text.resize(got);
  std::string key(base::TrimSpace(text));
  if (key.empty()) return {"", base::NewFailure(fmt::format("{} holds no key", path))};
  return {std::move(key), nullptr};
}

std::string LoadSecretKeyFile(Options& opts) {
  if (opts.secret_key_file.empty()) return "";
  const std::string prefix =
      fmt::format("invalid value \"{}\" for flag -secret-key-file: ", opts.secret_key_file);
  if (!opts.secret_key.empty()) return prefix + "-secret-key is given too; give one of them\n";
  auto [key, err] = ReadSecretKeyFile(opts.secret_key_file);
  if (err) return prefix + err->Message() + "\n";
  opts.secret_key = std::move(key);
  return "";
}

}  // namespace vusk::app
