#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "pkg/base/failure.h"
#include "pkg/errors/error.h"
#include "pkg/logging/logger.h"

namespace vusk::errors {

// Why a request failed below HTTP, as libcurl reported it: its result code, the errno of the
// failed system call (0 when none is known), and whether one of our own deadlines passed.
class TransportFailure final : public base::Failure {
 public:
  TransportFailure(int curl_code, int os_errno, std::string text, bool timed_out = false)
      : curl_code_(curl_code), os_errno_(os_errno), text_(std::move(text)), timed_out_(timed_out) {}

  // From a failed transfer: the result code, CURLINFO_OS_ERRNO and the error buffer (may be
  // empty). A missing errno is recognised from the text where libcurl put only its wording there.
  static std::shared_ptr<const TransportFailure> FromCurl(int curl_code, long os_errno,
                                                          std::string_view errbuf, bool timed_out = false);

  std::string Message() const override { return text_; }
  int CurlCode() const { return curl_code_; }
  int OsErrno() const { return os_errno_; }

  bool Timeout() const;
  bool Temporary() const;
  // The failure happened while resolving, connecting, or moving bytes on the connection.
  bool NetworkOperation() const;
  bool NameResolution() const;
  // A socket system call failed (connect, send, receive), errno or not.
  bool SystemCall() const;
  // The peer's certificate names another host.
  bool HostnameMismatch() const;

 private:
  int curl_code_;
  int os_errno_;
  std::string text_;
  bool timed_out_;
};

// One failed HTTP request: the operation (the method, such as "GET"), the URL and the cause.
// The URL is kept without its user info, query and fragment, which may carry secrets.
// Its text is: op "url": cause.
class RequestFailure final : public base::Failure {
 public:
  RequestFailure(std::string op, std::string_view url, FailurePtr cause);

  std::string Message() const override;
  FailurePtr Unwrap() const override { return cause_; }
  const std::string& Op() const { return op_; }
  const std::string& URL() const { return url_; }
  const FailurePtr& Cause() const { return cause_; }

 private:
  std::string op_;
  std::string url_;
  FailurePtr cause_;
};

std::shared_ptr<const RequestFailure> NewRequestFailure(std::string op, std::string_view url,
                                                        FailurePtr cause);

// The URL without user info, query and fragment.
std::string RedactURL(std::string_view url);

// Classifies a failed HTTP request into a network code; the Error's cause is `failure` itself.
// Unclassified kinds are logged as warnings. Never fails; a failure that is not a
// RequestFailure is classified as its cause would be.
ErrorPtr ParseURLError(const FailurePtr& failure, logging::Logger& logger);

}  // namespace vusk::errors
