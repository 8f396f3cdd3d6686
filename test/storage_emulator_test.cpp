#include "test/storage_emulator.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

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

// A read while the object is written again gets the old bytes or the new ones, never a file
// that is being written: an upload's finalisation reads its object at once, on a loaded machine
// and while a completion begun before a kill may still be writing the same key.
TEST(StorageEmulatorTest, S3ReadsAnObjectWholeWhileItIsWrittenAgain) {
  auto [s3, why] = StorageEmulator::Start(StorageEmulator::Kind::kS3);
  ASSERT_NE(s3, nullptr) << why;
  const std::string url = s3->ObjectURL("packages/p/f");
  const std::string a(4501, 'a'), b(4501, 'b');
  ASSERT_EQ(Call("PUT", url, a).first, 200);
  std::vector<std::string> torn;
  for (int round = 0; round < 40; ++round) {
    std::vector<std::pair<long, std::string>> reads(3);
    std::vector<std::thread> threads;
    threads.emplace_back([&] { EXPECT_EQ(Call("PUT", url, a).first, 200); });
    threads.emplace_back([&] { EXPECT_EQ(Call("PUT", url, b).first, 200); });
    for (auto& r : reads) threads.emplace_back([&r, &url] { r = Call("GET", url); });
    for (auto& t : threads) t.join();
    for (const auto& [status, body] : reads) {
      if (status != 200 || (body != a && body != b)) {
        torn.push_back(std::to_string(status) + ": " + std::to_string(body.size()) + " bytes");
      }
    }
  }
  EXPECT_TRUE(torn.empty()) << ::testing::PrintToString(torn);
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
