/*
 * Checks how a failed request becomes an error with a numeric code, and when that also logs a
 * warning. Causes are built by hand from result codes, errnos and texts, wrapped as the failure of
 * one fixed GET, and passed to ParseURLError together with a recording logger. One test goes
 * through a table of causes, a second pins the exact wording of the warnings, and the last checks
 * where a failure's text comes from. No transfer runs, so the results do not depend on a network.
 */
#include "net/transport/curl/failure.h"

#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

#include <cerrno>

#include "pkg/logging/recording_logger.h"

namespace vusk::transport::curl {
namespace {

using errors::ErrorPtr;
using errors::FailurePtr;
using errors::NewRequestFailure;
using errors::ParseURLError;

using logging::Level;
using logging::RecordingLogger;

// The method and URL are fixed because they reappear word for word in the warning expected for an
// unclassified request failure.
FailurePtr Request(FailurePtr cause) {
  return NewRequestFailure("GET", "https://api.vusk.example/v1/x", std::move(cause));
}

// The defaults stand for a transfer with no error text, none of our own deadlines passed and a
// chain result of 0, so a row spells out just the facts that decide its code.
FailurePtr Curl(CURLcode code, long os_errno, std::string_view text = "", bool timed_out = false,
                long chainResult = 0) {
  return Request(NewFailure(code, os_errno, text, timed_out, chainResult));
}

TEST(ParseURLError, ClassifiesRequestFailures) {
  struct Case {
    const char* name;
    FailurePtr failure;
    int64_t want;
    // In this table the codes 0x20000, 0x20002 and 0x20003 come with one warning; the other codes
    // come with none.
    bool warns;
  };
  // Rows that share a result code show which other fact decides. CURLE_ABORTED_BY_CALLBACK gives
  // 0x2000d when timed_out is set but 0x20000 without it, and CURLE_COULDNT_CONNECT gives 0x20007
  // with ECONNREFUSED but 0x20002 with EACCES.
  const Case cases[] = {
      {"curl time-out", Curl(CURLE_OPERATION_TIMEDOUT, 0, "Operation timed out after 5000 ms"), 0x2000d,
       false},
      {"own deadline", Curl(CURLE_ABORTED_BY_CALLBACK, 0, "body read stalled", true), 0x2000d, false},
      {"connect ETIMEDOUT", Curl(CURLE_COULDNT_CONNECT, ETIMEDOUT), 0x2000d, false},
      {"context deadline", Request(base::DeadlineExceeded()), 0x2000d, false},
      {"interrupted", Curl(CURLE_RECV_ERROR, EINTR), 0x2000e, false},
      {"dns", Curl(CURLE_COULDNT_RESOLVE_HOST, 0, "Could not resolve host: api.vusk.example"), 0x20004,
       false},
      {"canceled errno", Curl(CURLE_COULDNT_CONNECT, ECANCELED), 0x2000b, false},
      {"refused", Curl(CURLE_COULDNT_CONNECT, ECONNREFUSED), 0x20007, false},
      {"reset", Curl(CURLE_SEND_ERROR, ECONNRESET), 0x20008, false},
      {"net reset", Curl(CURLE_RECV_ERROR, ENETRESET), 0x20008, false},
      // The errno decides, never the text.
      {"reset in the text only", Curl(CURLE_RECV_ERROR, 0, "Recv failure: Connection reset by peer"), 0x20002,
       true},
      {"net unreachable", Curl(CURLE_COULDNT_CONNECT, ENETUNREACH), 0x20006, false},
      {"host unreachable", Curl(CURLE_COULDNT_CONNECT, EHOSTUNREACH), 0x20005, false},
      {"net down", Curl(CURLE_COULDNT_CONNECT, ENETDOWN), 0x2000c, false},
      {"other errno", Curl(CURLE_COULDNT_CONNECT, EACCES), 0x20002, true},
      {"syscall without errno", Curl(CURLE_SEND_ERROR, 0, "Send failure"), 0x20002, true},
      {"tls handshake", Curl(CURLE_SSL_CONNECT_ERROR, 0, "SSL connect error"), 0x20003, true},
      // A refused name leaves the chain's result unset (1), or passed, or the library's mismatch.
      {"host name mismatch", Curl(CURLE_PEER_FAILED_VERIFICATION, 0, "SSL: no alternative name", false, 1),
       0x20009, false},
      {"host name mismatch, chain passed", Curl(CURLE_PEER_FAILED_VERIFICATION, 0, "", false, 0), 0x20009,
       false},
      {"host name mismatch by the library",
       Curl(CURLE_PEER_FAILED_VERIFICATION, 0, "", false, X509_V_ERR_HOSTNAME_MISMATCH), 0x20009, false},
      {"untrusted certificate",
       Curl(CURLE_PEER_FAILED_VERIFICATION, 0, "SSL certificate problem: self-signed certificate", false,
            X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT),
       0x20000, true},
      {"untrusted certificate naming the target host",
       Curl(CURLE_PEER_FAILED_VERIFICATION, 0, "target host name 'x.example'", false,
            X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY),
       0x20000, true},
      {"cancelled", Request(base::Canceled()), 0x2000b, false},
      {"wrapped cancellation", Request(base::WrapFailure("upload stopped", base::Canceled())), 0x2000b,
       false},
      // Only the cancellation itself counts, not a text that reads like one.
      {"cancel text", Curl(CURLE_ABORTED_BY_CALLBACK, 0, "upload: context canceled"), 0x20000, true},
      {"anything else", Request(base::NewFailure("stopped after 10 redirects")), 0x20000, true},
  };
  for (const auto& c : cases) {
    // A new logger for each row keeps the warning count below to that row alone.
    RecordingLogger logger;
    const ErrorPtr err = ParseURLError(c.failure, logger);
    ASSERT_NE(err, nullptr) << c.name;
    EXPECT_EQ(err->Code(), c.want) << c.name;
    EXPECT_EQ(err->Unwrap(), c.failure) << c.name << ": the cause is the request failure itself";
    EXPECT_EQ(logger.Messages(Level::kWarning).size(), c.warns ? 1u : 0u) << c.name;
  }
}

TEST(ParseURLError, WarningsNameTheUnclassifiedFailure) {
  RecordingLogger logger;
  // Only the warnings matter here.
  (void)ParseURLError(Curl(CURLE_COULDNT_CONNECT, EACCES), logger);
  (void)ParseURLError(Curl(CURLE_GOT_NOTHING, 0, "Empty reply from server"), logger);
  (void)ParseURLError(Request(base::NewFailure("weird")), logger);
  // The logger is shared, so the order of the three calls is the order expected here. A failure
  // with an errno is described by the errno's text, one without by its type and message, and a
  // cause that is no transfer failure by the whole request failure, URL included.
  EXPECT_EQ(logger.Messages(Level::kWarning),
            (std::vector<std::string>{
                "generic syscall error errno encountered: Permission denied",
                "generic OpError vusk::errors::TransportFailure encountered: Empty reply from server",
                "generic url error vusk::errors::RequestFailure encountered: GET "
                "\"https://api.vusk.example/v1/x\": "
                "weird",
            }));
}

TEST(NewFailure, WithoutTextTakesLibcurlsWording) {
  // The errno does not show in the message: an empty text falls back to libcurl's wording for the
  // code, while a given text is kept unchanged.
  EXPECT_EQ(NewFailure(CURLE_SEND_ERROR, ECONNRESET, "")->Message(), "Failed sending data to the peer");
  EXPECT_EQ(NewFailure(CURLE_SEND_ERROR, ECONNRESET, "Send failure: Broken pipe")->Message(),
            "Send failure: Broken pipe");
}

}  // namespace
}  // namespace vusk::transport::curl
