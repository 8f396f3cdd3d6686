/*
 * Builds the HTTP clients of the service layer and of the upload and download engines, and the
 * failures that end their retries. Each builder starts from a set of transport options, wraps the
 * transport in layers and hands the stack to a Client. The layer added last is the outermost, so a
 * request meets the header layers first, then the retries where there are any, then the transport.
 * Clients of one kind share one process-wide retry count, and the fatal failures are shared
 * objects that recognise a failure by a test.
 */
#include "net/transport/clients.h"

#include <array>
#include <cerrno>

#include "net/transport/curl/failure.h"
#include "net/transport/layers.h"
#include "net/transport/transport.h"
#include "pkg/errors/error.h"
#include "pkg/errors/kinds.h"
#include "pkg/errors/url_error.h"

namespace vusk::transport {

namespace {

using namespace std::chrono_literals;

// Functions, not globals: a vector built before main could throw where nothing catches it.
std::vector<int> BackendRetryStatuses() { return {500, 502, 503, 504}; }
// The backend's statuses and 408 as well.
std::vector<int> APIRetryStatuses() { return {408, 500, 502, 503, 504}; }
// Storage answers with 400 are also tried again, which the API clients do not do.
std::vector<int> StorageRetryStatuses() { return {400, 408, 500, 502, 503, 504}; }
constexpr auto kFirstWait = 100ms;
constexpr auto kLongestWait = 10s;
constexpr auto kCallerLongestWait = 1s;
constexpr auto kDownloadReadTimeout = 300s;

TransportOptions BackendTransport() {
  TransportOptions o;
  o.dial_timeout = 60s;
  o.tls_handshake_timeout = 60s;
  o.response_header_timeout = 60s;
  o.idle_conn_timeout = 60s;
  o.expect_continue_timeout = 60s;
  return o;
}

// The engines' API clients; their storage clients add the factory's dial, whose lanes keep their
// connections apart per interface.
TransportOptions EngineTransport(bool download) {
  // Both directions share the pool sizes and the dial limit and differ in one time-out. Downloads
  // limit the wait for the answer's head to the 300 s that their clients also give the read
  // time-out layer; uploads set a write time-out and leave the head's limit at its default.
  TransportOptions o;
  o.max_idle_conns = 100;
  o.max_idle_conns_per_host = 50;
  o.dial_timeout = 30s;
  o.tls_handshake_timeout = 0s;
  if (download) {
    o.response_header_timeout = kDownloadReadTimeout;
  } else {
    o.write_timeout = 60s;
  }
  return o;
}

TransportOptions StorageTransport(bool download, DialFunc dial) {
  TransportOptions o = EngineTransport(download);
  o.dial = std::move(dial);
  return o;
}

ClientPtr MakeClient(RoundTripperPtr rt, bool follow) {
  return std::make_shared<const Client>(std::move(rt), follow);
}

}  // namespace

// The names are indexed by the enumerator's value, so they must stay in the enum's order. A new
// enumerator needs kRetryingClients raised and a name added here; with the count raised alone, its
// name would be empty.
std::string_view RetryingClientName(RetryingClient c) {
  static constexpr std::array<std::string_view, kRetryingClients> kNames = {
      "backend_api", "upload_api", "upload_storage", "download_api", "download_storage"};
  return kNames[static_cast<size_t>(c)];
}

// The array is made on first use and never deleted, so the pointers the builders give to the retry
// layers stay valid even while the process exits.
RetryCounts& ProcessRetries(RetryingClient c) {
  static auto* counts = new std::array<RetryCounts, kRetryingClients>;  // outlives every client
  return (*counts)[static_cast<size_t>(c)];
}

base::FailurePtr ProxyConnectError() {
  // The text is looked for anywhere in the message, so a prefix put before it by wrapping does not
  // hide it.
  static const base::FailurePtr err =
      errors::NewPlainTextError("proxyconnect tcp: ", [](std::string_view message, std::string_view partial) {
        return message.find(partial) != std::string_view::npos;
      });
  return err;
}

std::vector<base::FailurePtr> BackendFatalErrors() { return {base::Canceled(), ProxyConnectError()}; }

base::FailurePtr UnreachableBackendError() {
  static const base::FailurePtr err = std::make_shared<const FailureTest>(
      "host not found or connection refused", [](const base::FailurePtr& f) {
        // A failure with no TransportFailure in it never matches. The errno is needed beside the
        // system call test because that stage also covers send and receive errors and other
        // connect errors: ECONNREFUSED matches, ETIMEDOUT does not.
        auto t = base::As<errors::TransportFailure>(f);
        return t && (t->NameResolution() || (t->SystemCall() && t->OsErrno() == ECONNREFUSED));
      });
  return err;
}

base::FailurePtr TLSFailureError() {
  static const base::FailurePtr err =
      std::make_shared<const FailureTest>("TLS handshake failed", [](const base::FailurePtr& f) {
        // Asks for the curl code and not the stage, since a failed handshake shares its stage with
        // a server that closed without an answer.
        auto t = base::As<errors::TransportFailure>(f);
        return t && curl::TLSFailed(*t);
      });
  return err;
}

base::FailurePtr TimedOutError() {
  static const base::FailurePtr err =
      std::make_shared<const FailureTest>("timed out", [](const base::FailurePtr& f) {
        auto t = base::As<errors::TransportFailure>(f);
        return t && t->Timeout();
      });
  return err;
}

std::vector<base::FailurePtr> CallerFatalErrors() {
  auto list = BackendFatalErrors();
  list.push_back(UnreachableBackendError());
  list.push_back(TLSFailureError());
  list.push_back(TimedOutError());
  return list;
}

// The retries lie beneath the custom headers, so the headers are set once and every attempt goes
// out with them.
ClientPtr NewBackendAPIClient(CustomHeaders customHeaders, logging::LoggerPtr logger,
                              std::vector<base::FailurePtr> fatalErrors) {
  RoundTripperPtr rt = NewHTTPTransport(BackendTransport());
  rt = WithRetries(rt, 50, kFirstWait, kLongestWait, BackendRetryStatuses(), std::move(fatalErrors),
                   std::move(logger), nullptr, &ProcessRetries(RetryingClient::kBackendAPI));
  rt = NewCustomHeaderTransport(rt, std::move(customHeaders));
  return MakeClient(rt, false);
}

ClientPtr NewOneTryBackendAPIClient(CustomHeaders customHeaders) {
  RoundTripperPtr rt = NewHTTPTransport(BackendTransport());
  rt = NewCustomHeaderTransport(rt, std::move(customHeaders));
  return MakeClient(rt, false);
}

// Counts its retries under kBackendAPI, together with those of NewBackendAPIClient. Since a
// time-out is among its fatal failures, a slow attempt is not repeated; the attempts are left for
// the retry statuses and for failures outside that list.
ClientPtr NewCallerBackendAPIClient(CustomHeaders customHeaders, logging::LoggerPtr logger) {
  TransportOptions o = BackendTransport();
  // The connect time-out is the dial's and the handshake's together.
  o.dial_timeout = kCallerConnectTimeout / 2;
  // Taking the rest, not a second half, keeps the sum exact when the limit does not divide evenly.
  // With 4 s, the dial and the handshake get 2 s each.
  o.tls_handshake_timeout = kCallerConnectTimeout - o.dial_timeout;
  o.response_header_timeout = kCallerHeadTimeout;
  RoundTripperPtr rt = NewHTTPTransport(o);
  rt = WithRetries(rt, kCallerAttempts, kFirstWait, kCallerLongestWait, BackendRetryStatuses(),
                   CallerFatalErrors(), std::move(logger), nullptr,
                   &ProcessRetries(RetryingClient::kBackendAPI));
  rt = NewCustomHeaderTransport(rt, std::move(customHeaders));
  return MakeClient(rt, false);
}

// The fatal failures come from the caller alone; nothing is added here, so a list without
// base::Canceled() would not name a cancelled context as fatal.
ClientPtr NewUploadAPIClient(CustomHeaders customHeaders, std::string userAgent, logging::LoggerPtr logger,
                             std::vector<base::FailurePtr> fatalErrors) {
  RoundTripperPtr rt = NewHTTPTransport(EngineTransport(false));
  rt = WithRetries(rt, kEngineRetryAttempts, kFirstWait, kLongestWait, APIRetryStatuses(),
                   std::move(fatalErrors), std::move(logger), nullptr,
                   &ProcessRetries(RetryingClient::kUploadAPI));
  rt = WithUserAgent(rt, std::move(userAgent));
  rt = NewCustomHeaderTransport(rt, std::move(customHeaders));
  return MakeClient(rt, true);
}

// Unlike the API client it takes no custom headers, so the stack ends with the user agent.
ClientPtr NewUploadStorageClient(std::string userAgent, DialFunc dial, logging::LoggerPtr logger,
                                 std::vector<base::FailurePtr> fatalErrors) {
  RoundTripperPtr rt = NewHTTPTransport(StorageTransport(false, std::move(dial)));
  rt = WithRetries(rt, kEngineRetryAttempts, kFirstWait, kLongestWait, StorageRetryStatuses(),
                   std::move(fatalErrors), std::move(logger), nullptr,
                   &ProcessRetries(RetryingClient::kUploadStorage));
  rt = WithUserAgent(rt, std::move(userAgent));
  return MakeClient(rt, true);
}

ClientPtr NewDownloadAPIClient(CustomHeaders customHeaders, std::string userAgent,
                               logging::LoggerPtr logger) {
  RoundTripperPtr rt = NewHTTPTransport(EngineTransport(true));
  // The read time-out lies beneath the retry layer, so it applies to each attempt and not to all
  // of them together.
  rt = WithReadTimout(rt, kDownloadReadTimeout);
  rt = WithRetries(rt, kEngineRetryAttempts, kFirstWait, kLongestWait, APIRetryStatuses(), {base::Canceled()},
                   std::move(logger), nullptr, &ProcessRetries(RetryingClient::kDownloadAPI));
  rt = WithUserAgent(rt, std::move(userAgent));
  rt = NewCustomHeaderTransport(rt, std::move(customHeaders));
  return MakeClient(rt, true);
}

ClientPtr NewDownloadStorageClient(std::string userAgent, DialFunc dial, logging::LoggerPtr logger) {
  TransportOptions o = StorageTransport(true, std::move(dial));
  // Set on the options before the transport is made, because NewHTTPTransport takes them over by
  // move.
  o.receive_buffer_size = kDownloadStorageReceiveBuffer;
  RoundTripperPtr rt = NewHTTPTransport(std::move(o));
  rt = WithReadTimout(rt, kDownloadReadTimeout);
  rt = WithRetries(rt, kEngineRetryAttempts, kFirstWait, kLongestWait, StorageRetryStatuses(),
                   {base::Canceled()}, std::move(logger), nullptr,
                   &ProcessRetries(RetryingClient::kDownloadStorage));
  rt = WithUserAgent(rt, std::move(userAgent));
  return MakeClient(rt, true);
}

// Has no retry layer, so a failure reaches the caller after one try. The short 5 s limits cover
// the handshake, the answer's head, idle connections and the wait for 100-continue; the dial's own
// limit stays at its default.
ClientPtr NewManifestClient(std::string userAgent, DialFunc dial) {
  TransportOptions o;
  o.max_idle_conns = 100;
  o.max_idle_conns_per_host = 50;
  o.tls_handshake_timeout = 5s;
  o.response_header_timeout = 5s;
  o.idle_conn_timeout = 5s;
  o.expect_continue_timeout = 5s;
  o.dial = std::move(dial);
  RoundTripperPtr rt = NewHTTPTransport(std::move(o));
  rt = WithUserAgent(rt, std::move(userAgent));
  return MakeClient(rt, true);
}

}  // namespace vusk::transport
