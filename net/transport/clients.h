#pragma once

#include <map>
#include <string>
#include <vector>

#include "net/transport/client.h"
#include "net/transport/conn.h"
#include "net/transport/layers.h"
#include "pkg/logging/logger.h"

namespace vusk::transport {

using CustomHeaders = std::map<std::string, std::vector<std::string>>;

// The largest signed 32-bit value: the engines' clients retry until the request's context ends,
// its check fails or a fatal failure comes.
inline constexpr int64_t kEngineRetryAttempts = 2147483647;

// The clients below that retry, as their retries are counted.
enum class RetryingClient : uint8_t {
  kBackendAPI,
  kUploadAPI,
  kUploadStorage,
  kDownloadAPI,
  kDownloadStorage
};
inline constexpr size_t kRetryingClients = 5;
// "backend_api", "upload_api", "upload_storage", "download_api", "download_storage".
std::string_view RetryingClientName(RetryingClient c);
// The process's retries of that kind of client.
RetryCounts& ProcessRetries(RetryingClient c);

// Failures whose text contains "proxyconnect tcp: " (the proxy cannot be reached).
base::FailurePtr ProxyConnectError();
// The backend clients' fatal failures: a cancelled context, an unreachable proxy.
std::vector<base::FailurePtr> BackendFatalErrors();
// A backend whose name does not resolve or whose port refuses: no retry of a waiting caller's
// call would find it a moment later.
base::FailurePtr UnreachableBackendError();
// A TLS handshake that failed or a certificate that was refused: the same server refuses the
// next try the same way.
base::FailurePtr TLSFailureError();
// An attempt that ran out of time (dialling, the handshake or the wait for the answer's head).
base::FailurePtr TimedOutError();
// The fatal failures of calls a local API caller waits on: the backend clients', an unreachable
// backend, a failed TLS handshake and a time-out, which the caller hears of at once instead of
// after minutes of retries.
std::vector<base::FailurePtr> CallerFatalErrors();

// What the caller's client gives one call: its attempts, and how long one attempt may take to
// connect (the handshake included) and then to get its answer's head.
inline constexpr int64_t kCallerAttempts = 3;
inline constexpr base::Duration kCallerConnectTimeout = std::chrono::seconds(4);
inline constexpr base::Duration kCallerHeadTimeout = std::chrono::seconds(8);

// The service layer's backend API client: extra headers, 50 attempts; redirects are not followed.
ClientPtr NewBackendAPIClient(CustomHeaders customHeaders, logging::LoggerPtr logger,
                              std::vector<base::FailurePtr> fatalErrors = BackendFatalErrors());
// The same without retries.
ClientPtr NewOneTryBackendAPIClient(CustomHeaders customHeaders);
// The client of calls a local API caller waits on: kCallerAttempts quick attempts on the backend
// API client's statuses, the caller's fatal failures and the caller's time-outs, so every failure
// is answered within seconds; redirects are not followed.
ClientPtr NewCallerBackendAPIClient(CustomHeaders customHeaders, logging::LoggerPtr logger);

// The upload engine's clients. fatalErrors: the cancelled context and its chunk-file failures.
ClientPtr NewUploadAPIClient(CustomHeaders customHeaders, std::string userAgent, logging::LoggerPtr logger,
                             std::vector<base::FailurePtr> fatalErrors);
// Its storage client, dialled through the upload connection factory.
ClientPtr NewUploadStorageClient(std::string userAgent, DialFunc dial, logging::LoggerPtr logger,
                                 std::vector<base::FailurePtr> fatalErrors);

// What the download storage client receives at a time: the largest receive libcurl makes, a
// quarter of the syscalls and wake-ups per byte of the 64 KiB default. Chunk reads of at least
// this size take each receive whole.
inline constexpr size_t kDownloadStorageReceiveBuffer = 512 * 1024;

// The download engine's clients; the storage and manifest clients dial through the download
// connection factory.
ClientPtr NewDownloadAPIClient(CustomHeaders customHeaders, std::string userAgent, logging::LoggerPtr logger);
ClientPtr NewDownloadStorageClient(std::string userAgent, DialFunc dial, logging::LoggerPtr logger);
ClientPtr NewManifestClient(std::string userAgent, DialFunc dial);

}  // namespace vusk::transport
