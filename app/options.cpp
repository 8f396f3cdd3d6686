#include "app/options.h"

#include <cctype>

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
  fs.Duration("automation-poll-interval", &o.automation_poll_interval, seconds(10),
              "Interval between automation polls");
  fs.PositiveDuration("progress-poll-interval", &o.progress_poll_interval, seconds(30),
                      "Interval between upload progress publish events");
}

}  // namespace vusk::app
