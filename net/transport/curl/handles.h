#pragma once

// Owning pointers for libcurl's handles, so that nothing frees one by hand. Header-only; its
// package links libcurl and the errors package, nothing else of the transport.

#include <curl/curl.h>

#include <memory>

namespace vusk::transport::curl {

template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const noexcept {
    (void)Free(p);  // a destructor cannot act on a cleanup's code
  }
};

using Easy = std::unique_ptr<CURL, Deleter<curl_easy_cleanup>>;
using Multi = std::unique_ptr<CURLM, Deleter<curl_multi_cleanup>>;
// A share handle can be freed only once no easy handle uses it any more.
using Share = std::unique_ptr<CURLSH, Deleter<curl_share_cleanup>>;
using Url = std::unique_ptr<CURLU, Deleter<curl_url_cleanup>>;
using Slist = std::unique_ptr<curl_slist, Deleter<curl_slist_free_all>>;
// Text that libcurl allocated (curl_url_get, curl_easy_escape, ...).
using String = std::unique_ptr<char, Deleter<curl_free>>;

inline Easy NewEasy() { return Easy(curl_easy_init()); }
inline Multi NewMulti() { return Multi(curl_multi_init()); }
inline Share NewShare() { return Share(curl_share_init()); }
inline Url NewUrl() { return Url(curl_url()); }

// Adds one line to the list; false (the list as it was) when libcurl has no memory for it.
inline bool Append(Slist& list, const char* line) {
  curl_slist* head = curl_slist_append(list.get(), line);
  if (head == nullptr) return false;
  if (head != list.get()) {
    (void)list.release();  // the old head lives on inside the new list
    list.reset(head);
  }
  return true;
}

// One part of a parsed URL as libcurl writes it; null when it has none.
inline String UrlPart(CURLU* url, CURLUPart what, unsigned flags = 0) {
  char* text = nullptr;
  CURLUcode rc = curl_url_get(url, what, &text, flags);
  String owned(text);
  if (rc != CURLUE_OK) owned.reset();
  return owned;
}

}  // namespace vusk::transport::curl
