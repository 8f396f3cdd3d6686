#include "test/storage_emulator.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "net/transport/curl/handles.h"

namespace vusk::test {
namespace {

// One request with libcurl: (status, body).
std::pair<long, std::string> Call(const std::string& method, const std::string& url,
                                  const std::string& body = "", const char* header = nullptr) {
  auto c = transport::curl::NewEasy();
  std::string got;
  curl_easy_setopt(c.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(c.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(c.get(), CURLOPT_NOPROXY, "*");
  transport::curl::Slist headers;
  if (header != nullptr) transport::curl::Append(headers, header);
  transport::curl::Append(headers, "Expect:");
  curl_easy_setopt(c.get(), CURLOPT_HTTPHEADER, headers.get());
  if (method == "PUT" || method == "POST") {
    curl_easy_setopt(c.get(), CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_easy_setopt(
      c.get(), CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* u) {
        static_cast<std::string*>(u)->append(p, s * n);
        return s * n;
      });
  curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &got);
  CURLcode rc = curl_easy_perform(c.get());
  long status = 0;
  if (rc == CURLE_OK) curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &status);
  return {status, got};
}

TEST(StorageEmulatorTest, S3KeepsWhatIsPut) {
  auto [s3, why] = StorageEmulator::Start(StorageEmulator::Kind::kS3);
  ASSERT_NE(s3, nullptr) << why;
  std::string url = s3->ObjectURL("a/b.txt");
  EXPECT_EQ(Call("PUT", url, "hello").first, 200);
  EXPECT_EQ(Call("GET", url), (std::pair<long, std::string>{200, "hello"}));
}

TEST(StorageEmulatorTest, BlobTakesTheAccountSAS) {
  auto [blob, why] = StorageEmulator::Start(StorageEmulator::Kind::kBlob);
  ASSERT_NE(blob, nullptr) << why;
  std::string sas = blob->AccountSAS();
  EXPECT_EQ(Call("PUT", blob->ObjectURL("vuskc?restype=container&" + sas)).first, 201);
  std::string url = blob->ObjectURL("vuskc/x.bin");
  EXPECT_EQ(Call("PUT", url + "?" + sas, "bytes", "x-ms-blob-type: BlockBlob").first, 201);
  EXPECT_EQ(Call("GET", url + "?" + sas), (std::pair<long, std::string>{200, "bytes"}));
  // A query changed after signing is refused, so the SAS is what lets the requests in.
  std::string changed = sas;
  changed.replace(changed.find("se=2099"), 7, "se=2098");
  EXPECT_EQ(Call("GET", url + "?" + changed).first, 403);
}

}  // namespace
}  // namespace vusk::test
