#pragma once

#include <memory>
#include <string>
#include <utility>

namespace vusk::test {

// A storage emulator from the project's npm packages (scripts/setup.sh installs them), run as a
// child process on a free loopback port over a scratch folder of its own, and stopped (with its
// folder removed) when the value goes. S3: s3rver with one bucket, over a store that keeps an
// object whole or not at all as S3 does (test/s3_emulator.js). Blob: the blob service of
// Azurite, without telemetry and without its API version check, for one account whose key is
// made fresh for each start and handed to the emulator through its account setting.
class StorageEmulator {
 public:
  enum class Kind { kS3, kBlob };

  // The started emulator, or a message saying why it could not be started; a test fails with
  // that message rather than skipping.
  static std::pair<std::unique_ptr<StorageEmulator>, std::string> Start(Kind kind);
  ~StorageEmulator();
  StorageEmulator(const StorageEmulator&) = delete;
  StorageEmulator& operator=(const StorageEmulator&) = delete;

  int Port() const { return port_; }
  // http://127.0.0.1:<port>
  std::string BaseURL() const;
  // S3: the bucket made at start; blob: the account's path (path-style addressing).
  static constexpr const char* kBucket = "vusk-test";
  static constexpr const char* kAccount = "devstoreaccount1";
  // S3: BaseURL()/bucket/key. Blob: BaseURL()/account/container/blob.
  std::string ObjectURL(const std::string& path) const;

  // Blob: an account SAS query (no leading "?") that allows every blob operation until far in
  // the future, signed with the account's key.
  std::string AccountSAS() const;
  // Blob: the account's key, base64 as the emulator takes it.
  const std::string& AccountKey() const { return key_; }

  struct Process;

 private:
  StorageEmulator() = default;
  Kind kind_ = Kind::kS3;
  int port_ = 0;
  std::string key_;
  std::unique_ptr<Process> proc_;
};

// HMAC-SHA256 of data under the base64 key, in base64: the signature of a blob SAS.
std::string BlobSignature(const std::string& base64Key, const std::string& data);

}  // namespace vusk::test
