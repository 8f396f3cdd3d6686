#include "net/transport/curl/failure.h"

#include <string>

namespace vusk::transport::curl {

namespace {

errors::TransportStage StageOf(CURLcode code) {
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
      return errors::TransportStage::kPeerVerification;
    default:
      return errors::TransportStage::kOther;
  }
}

}  // namespace

std::shared_ptr<const errors::TransportFailure> NewFailure(CURLcode code, long os_errno,
                                                           std::string_view errbuf, bool timed_out) {
  std::string text(errbuf);
  if (text.empty()) text = curl_easy_strerror(code);
  return std::make_shared<const errors::TransportFailure>(errors::TransportFailure::Facts{
      .curl_code = static_cast<int>(code),
      .os_errno = static_cast<int>(os_errno),
      .text = std::move(text),
      .stage = StageOf(code),
      .timed_out = timed_out || code == CURLE_OPERATION_TIMEDOUT,
  });
}

}  // namespace vusk::transport::curl
