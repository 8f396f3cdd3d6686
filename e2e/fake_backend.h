#pragma once

// The cloud backend as the agent's own flows use it, on a loopback port: sign-in, user and
// teams, the address book and the validation rules, packages, file registration, chunk
// blueprints for S3 and block-list storage, file and package finalisation, links, file lists,
// batch download blueprints with MD5 manifests, link completion and the progress publish
// endpoint. Chunks go to real storage emulators through a pass-through of the backend's own
// (/s3/..., /blob/...), so that every storage request can be counted and faulted. Every request
// is kept; /_control/... lets a test read them, arm faults, read stored objects and seed
// packages. See docs/design.md ("End-to-end suite").

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace vusk::e2e {

struct FakeBackendConfig {
  std::string s3URL{};    // s3rver's base URL; its bucket is kS3Bucket
  std::string blobURL{};  // Azurite's blob base URL
  std::string blobSAS{};  // an account SAS query for kBlobAccount
  int64_t maxChunkSize = 256 * 1024;
  // When set, an outside HTTP server holds the data instead of the emulators: seeded files may
  // name an object on it ({"object", "size"}), read straight from <storageURL>/<object>, and the
  // block-list kind's chunk PUTs go to <storageURL>/sink/..., where a 201 is all that is kept
  // (such a file is finalised without reading it back, and has no manifest).
  std::string storageURL{};
  // When set, the agent's storage requests go to these instead of the backend's pass-through
  // (a fault proxy in front of each emulator); the backend's own reads stay direct.
  std::string s3Front{}, blobFront{};
  int64_t maxChunksCount = 10000;
  std::string email = "user@vusk.test";
  std::string password = "e2e-password";
  std::string apiKey = "e2e-api-key";
};

inline constexpr const char* kS3Bucket = "vusk-test";
inline constexpr const char* kBlobAccount = "devstoreaccount1";
inline constexpr const char* kBlobContainer = "vusk";
// The two teams of the signed-in user; a team's packages go to its storage kind.
inline constexpr const char* kS3Team = "team-s3";
inline constexpr const char* kBlobTeam = "team-blob";
// One portal, open to anyone (no access code, no forms), known by this subdomain and id.
inline constexpr const char* kPortalSubdomain = "e2e-portal";
inline constexpr const char* kPortalID = "portal-e2e";

class FakeBackend {
 public:
  // Serves on 127.0.0.1 at a port the system picks; the blob container is made first. A null
  // backend comes with the reason.
  static std::pair<std::unique_ptr<FakeBackend>, std::string> Start(FakeBackendConfig config);
  ~FakeBackend();
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;

  uint16_t Port() const;
  void Stop();

  struct Impl;

 private:
  FakeBackend() = default;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vusk::e2e
