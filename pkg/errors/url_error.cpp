/*
 * Turns failed HTTP requests into coded errors and keeps URL secrets out of their texts. A
 * RequestFailure stores its URL already passed through RedactURL, and QuotedBody applies the same
 * function to URLs found inside answer bodies. ParseURLError looks at the request's cause, asks a
 * TransportFailure about its stage and errno, and takes the first code that fits, so the order of
 * its checks matters.
 */
#include "pkg/errors/url_error.h"

#include <cxxabi.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

#include "pkg/base/context.h"
#include "pkg/base/text.h"

namespace vusk::errors {

namespace {

// The name of a failure's type, as "%T" prints it.
std::string TypeName(const base::Failure& f) {
  const char* mangled = typeid(f).name();
  int status = 0;
  // __cxa_demangle returns a malloc'd buffer, hence std::free; the returned string copies the text
  // before that runs.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                   std::free);
  return status == 0 && demangled ? demangled.get() : mangled;
}

// 0 means the errno has no code of its own, as with EPIPE; ParseURLError then logs it and uses
// kCodeSyscallError.
int64_t ErrnoCode(int err) {
  switch (err) {
    case ECANCELED:
      return kCodeCanceled;
    case ECONNREFUSED:
      return kCodeConnRefused;
    case ECONNRESET:
    case ENETRESET:
      return kCodeConnReset;
    case ENETUNREACH:
      return kCodeNetUnreachable;
    case EHOSTUNREACH:
      return kCodeHostUnreachable;
    case ENETDOWN:
      return kCodeNetDown;
    default:
      return 0;
  }
}

}  // namespace

bool TransportFailure::Timeout() const { return facts_.timed_out || facts_.os_errno == ETIMEDOUT; }

bool TransportFailure::Temporary() const {
  return facts_.os_errno == EINTR || facts_.os_errno == EAGAIN || facts_.os_errno == EWOULDBLOCK;
}

// The two certificate stages are left out, so that ParseURLError gets as far as its
// HostnameMismatch check.
bool TransportFailure::NetworkOperation() const {
  return NameResolution() || SystemCall() || facts_.stage == TransportStage::kConnection;
}

std::string RedactURL(std::string_view url) {
  size_t start = url.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  size_t auth_end = url.find_first_of("/?#", start);
  if (auth_end == std::string_view::npos) auth_end = url.size();
  std::string out(url.substr(0, start));
  std::string_view authority = url.substr(start, auth_end - start);
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  out.append(authority);
  std::string_view rest = url.substr(auth_end);
  out.append(rest.substr(0, rest.find_first_of("?#")));
  return out;
}

RequestFailure::RequestFailure(std::string op, std::string_view url, FailurePtr cause)
    : op_(std::move(op)), url_(RedactURL(url)), cause_(std::move(cause)) {}

std::string RequestFailure::Message() const {
  return fmt::format("{} {}: {}", op_, base::Quote(url_), base::Message(cause_));
}

std::shared_ptr<const RequestFailure> NewRequestFailure(std::string op, std::string_view url,
                                                        FailurePtr cause) {
  return std::make_shared<const RequestFailure>(std::move(op), url, std::move(cause));
}

ErrorPtr ParseURLError(const FailurePtr& failure, logging::Logger& logger) {
  auto request = std::dynamic_pointer_cast<const RequestFailure>(failure);
  const FailurePtr cause = request ? request->Cause() : failure;
  auto transport = std::dynamic_pointer_cast<const TransportFailure>(cause);

  // Timeout and Temporary come before the stage checks: ETIMEDOUT or EAGAIN from a socket call
  // also has SystemCall() true and would otherwise end as kCodeSyscallError.
  if ((transport && transport->Timeout()) || (cause && cause == base::DeadlineExceeded())) {
    return New(failure, kCodeTimeout);
  }
  if (transport && transport->Temporary()) return New(failure, kCodeTemporary);
  if (transport && transport->NetworkOperation()) {
    if (transport->NameResolution()) return New(failure, kCodeDNSError);
    if (transport->SystemCall()) {
      if (int64_t code = ErrnoCode(transport->OsErrno())) return New(failure, code);
      if (transport->OsErrno() != 0) {
        logger.Warningf("generic syscall error {} encountered: {}", "errno",
                        base::ErrnoText(transport->OsErrno()));
      } else {
        logger.Warningf("generic syscall error {} encountered: {}", TypeName(*transport),
                        transport->Message());
      }
      return New(failure, kCodeSyscallError);
    }
    logger.Warningf("generic OpError {} encountered: {}", TypeName(*transport), transport->Message());
    return New(failure, kCodeNetOpError);
  }
  if (transport && transport->HostnameMismatch()) return New(failure, kCodeCertHostMismatch);
  // Covers causes that are no TransportFailure, such as a ContextError; a socket call's ECANCELED
  // got its code from ErrnoCode above.
  if (base::Is(cause, base::Canceled())) return New(failure, kCodeCanceled);

  if (failure) {
    logger.Warningf("generic url error {} encountered: {}", TypeName(*failure), failure->Message());
  } else {
    logger.Warning("generic url error <nil> encountered: <nil>");
  }
  return New(failure, kCodeURLError);
}

namespace {

constexpr size_t kQuotedBodyMax = 120;

// Where a URL inside a text ends: at a blank, a quote, markup or a JSON escape.
size_t urlEnd(std::string_view text, size_t from) {
  size_t end = text.find_first_of(" \t\r\n\"'<>\\,{}[]`", from);
  return end == std::string_view::npos ? text.size() : end;
}

}  // namespace

std::string QuotedBody(std::string_view body) {
  std::string out;
  size_t at = 0;
  while (at < body.size()) {
    size_t scheme = body.find("://", at);
    if (scheme == std::string_view::npos) break;
    // Walks back over the scheme's letters, but not past `at`, so text already copied is not taken
    // twice.
    size_t start = scheme;
    while (start > at && std::isalpha(static_cast<unsigned char>(body[start - 1]))) --start;
    size_t end = urlEnd(body, scheme + 3);
    out.append(body.substr(at, start - at));
    out.append(RedactURL(body.substr(start, end - start)));
    // `end` is at least scheme + 3, so each round moves forward and the loop ends.
    at = end;
  }
  out.append(body.substr(at));
  // Cut after redaction, so dropped queries do not use up the 120 bytes; with the dots the result
  // is at most 123.
  if (out.size() > kQuotedBodyMax) {
    out.resize(kQuotedBodyMax);
    out += "...";
  }
  return out;
}

}  // namespace vusk::errors
