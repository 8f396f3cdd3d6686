/*
 * Turns the outcome of a libcurl transfer into a TransportFailure that callers can question
 * without knowing curl codes. The code, the errno and the certificate check's result choose or
 * accompany a stage, which tells name resolution, system calls, the connection and the two kinds
 * of certificate refusal apart. TLSFailed works from the stored curl code instead, because the
 * stages do not single out TLS failures.
 */
#include "net/transport/curl/failure.h"

#include <openssl/x509_vfy.h>

#include <string>

namespace vusk::transport::curl {

namespace {

// libcurl checks the peer's name only once the chain passed, and reports a refused name with the
// chain's result still unset (its own "not verified" 1) or, where the TLS library checks the
// name, as the library's name mismatch.
bool NameRefused(long chainResult) {
  // An expired certificate (X509_V_ERR_CERT_HAS_EXPIRED) is none of the three, so it counts as a
  // refused chain and not a refused name.
  return chainResult == X509_V_OK || chainResult == 1 || chainResult == X509_V_ERR_HOSTNAME_MISMATCH;
}

errors::TransportStage StageOf(CURLcode code, long chainResult) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return errors::TransportStage::kNameResolution;
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return errors::TransportStage::kSystemCall;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_GOT_NOTHING:
      return errors::TransportStage::kConnection;
    case CURLE_PEER_FAILED_VERIFICATION:
      return NameRefused(chainResult) ? errors::TransportStage::kPeerName
                                      : errors::TransportStage::kPeerVerification;
    default:
      return errors::TransportStage::kOther;
  }
}

}  // namespace

std::shared_ptr<const errors::TransportFailure> NewFailure(CURLcode code, long os_errno,
                                                           std::string_view errbuf, bool timed_out,
                                                           long chainResult) {
  std::string text(errbuf);
  // libcurl can leave the error buffer empty; its general text for the code then stands in, so the
  // failure has a message.
  if (text.empty()) text = curl_easy_strerror(code);
  return std::make_shared<const errors::TransportFailure>(errors::TransportFailure::Facts{
      .curl_code = static_cast<int>(code),
      .os_errno = static_cast<int>(os_errno),
      .text = std::move(text),
      .stage = StageOf(code, chainResult),
      .timed_out = timed_out || code == CURLE_OPERATION_TIMEDOUT,
  });
}

std::shared_ptr<const errors::TransportFailure> NewFailure(CURL* easy, CURLcode code, std::string_view errbuf,
                                                           bool timed_out) {
  // Both values belong to the handle's last transfer, so they must be read before the handle is
  // used again. They start at zero, which is what remains if libcurl cannot supply one.
  long osErrno = 0;
  long chainResult = 0;
  curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
  curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &chainResult);
  return NewFailure(code, osErrno, errbuf, timed_out, chainResult);
}

// Takes in local causes too, such as an unreadable CA file or a missing crypto engine, not just a
// peer that was refused.
bool TLSFailed(const errors::TransportFailure& f) {
  switch (static_cast<CURLcode>(f.CurlCode())) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
      return true;
    default:
      return false;
  }
}

}  // namespace vusk::transport::curl
