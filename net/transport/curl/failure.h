#pragma once

#include <curl/curl.h>

#include <memory>
#include <string_view>

#include "pkg/errors/url_error.h"

namespace vusk::transport::curl {

// A failed transfer as the errors package classifies it: libcurl's result code, its
// CURLINFO_OS_ERRNO and its error buffer (empty: libcurl's wording of the code). timed_out
// says one of our own deadlines passed; chainResult is CURLINFO_SSL_VERIFYRESULT, which tells a
// refused certificate chain from a refused host name.
std::shared_ptr<const errors::TransportFailure> NewFailure(CURLcode code, long os_errno,
                                                           std::string_view errbuf, bool timed_out = false,
                                                           long chainResult = 0);

// The same from the facts the transfer's handle holds.
std::shared_ptr<const errors::TransportFailure> NewFailure(CURL* easy, CURLcode code, std::string_view errbuf,
                                                           bool timed_out = false);

// Whether the failure is a TLS handshake that failed or a certificate that was refused, told by
// libcurl's result code.
bool TLSFailed(const errors::TransportFailure& f);

}  // namespace vusk::transport::curl
