/*
 * Runs an S3 or blob emulator under node and signs requests for the blob one. Start checks that
 * the package is installed, spawns the child with its output on a pipe, and reads that pipe until
 * the start line names the port. A thread then takes over the reading for the rest of the child's
 * life. Process owns the child, pipe, folder and thread, so an early return from Start cleans up
 * through the same destructor as a normal stop. The account key made in Start is the one
 * AccountSAS signs with later.
 */
#include "test/storage_emulator.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "pkg/base/text.h"
#include "test/temp_dir.h"

extern char** environ;

namespace vusk::test {

namespace {

using namespace std::chrono_literals;

std::string SourceRoot() {
  if (const char* env = std::getenv("VUSK_SOURCE_DIR"); env != nullptr && *env != '\0') return env;
  return VUSK_SOURCE_ROOT;
}

// EVP_EncodeBlock ends its output with a NUL, hence the extra byte, which the resize drops. For 64
// bytes the buffer is 89 long and 88 characters remain.
std::string Base64(const unsigned char* data, size_t n) {
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  out.resize(static_cast<size_t>(len));
  return out;
}

// EVP_DecodeBlock counts padding as decoded zero bytes, so one byte is taken off for each trailing
// "=". 88 characters ending in "==" decode to 66 bytes and leave 64. Text it rejects gives an
// empty vector.
std::vector<unsigned char> Unbase64(const std::string& text) {
  std::vector<unsigned char> out(3 * (text.size() / 4) + 3);
  int len = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
  if (len < 0) return {};
  size_t pad = 0;
  for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++pad;
  out.resize(static_cast<size_t>(len) - pad);
  return out;
}

}  // namespace

// The child and the thread that drains its output once the port is known.
struct StorageEmulator::Process {
  pid_t pid = -1;
  int out = -1;
  TempDir dir;
  std::thread drain;

  // The order matters: the child's group is stopped first, which closes the write ends of the pipe
  // and lets the drain thread's read end; only then is the thread joined and the descriptor
  // closed. The members go after this body, so the folder is removed when the child is already
  // reaped.
  ~Process() {
    if (pid > 0) {
      ::kill(-pid, SIGTERM);
      int status = 0;
      bool gone = false;
      // Allows about 5 s (50 waits of 100 ms) for a clean exit before SIGKILL. WNOHANG makes
      // waitpid answer 0 while the child still runs.
      for (int i = 0; i < 50 && !gone; ++i) {
        gone = ::waitpid(pid, &status, WNOHANG) == pid;
        if (!gone) std::this_thread::sleep_for(100ms);
      }
      if (!gone) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, &status, 0);
      }
    }
    if (drain.joinable()) drain.join();
    if (out >= 0) ::close(out);
  }
};

// The key is decoded first because the HMAC runs over its raw bytes. The 32-byte digest comes out
// as 44 characters.
std::string BlobSignature(const std::string& base64Key, const std::string& data) {
  auto key = Unbase64(base64Key);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), md, &len);
  return Base64(md, len);
}

std::pair<std::unique_ptr<StorageEmulator>, std::string> StorageEmulator::Start(Kind kind) {
  std::string root = SourceRoot();
  std::string installed = root + (kind == Kind::kS3 ? "/node_modules/s3rver/bin/s3rver.js"
                                                    : "/node_modules/azurite/dist/src/blob/main.js");
  if (!std::filesystem::exists(installed)) {
    return {nullptr,
            "storage emulator not installed (" + installed + "): run scripts/setup.sh, which runs npm ci"};
  }
  // S3: s3rver through our launcher, whose store keeps an object whole or not at all.
  std::string script = kind == Kind::kS3 ? root + "/test/s3_emulator.js" : installed;
  std::unique_ptr<StorageEmulator> emu(new StorageEmulator());
  emu->kind_ = kind;
  emu->proc_ = std::make_unique<Process>();
  Process& p = *emu->proc_;
  if (p.dir.Path().empty()) return {nullptr, "cannot make a folder for the storage emulator"};

  std::vector<std::string> args = {"node", script};
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    // An inherited setting is dropped so that the blob child sees just the account added below.
    if (std::string_view(*e).starts_with("AZURITE_ACCOUNTS=")) continue;
    env.emplace_back(*e);
  }
  std::string ready;  // the port follows it in the start line
  if (kind == Kind::kS3) {
    args.insert(args.end(), {"--address", "127.0.0.1", "--port", "0", "--directory", p.dir.Path(), "--silent",
                             "--configure-bucket", kBucket});
    ready = "listening on 127.0.0.1:";
  } else {
    unsigned char raw[64];
    if (RAND_bytes(raw, sizeof raw) != 1) return {nullptr, "no random bytes for the emulator's account key"};
    emu->key_ = Base64(raw, sizeof raw);
    env.push_back(std::string("AZURITE_ACCOUNTS=") + kAccount + ":" + emu->key_);
    args.insert(args.end(), {"--blobHost", "127.0.0.1", "--blobPort", "0", "--location", p.dir.Path(),
                             "--disableTelemetry", "--skipApiVersionCheck", "--silent"});
    ready = "listens on http://127.0.0.1:";
  }

  int fds[2];
  // Close-on-exec keeps the pipe's own descriptors out of the child; the copies that dup2 makes on
  // 1 and 2 stay open there.
  if (::pipe2(fds, O_CLOEXEC) != 0) return {nullptr, "pipe for the storage emulator failed"};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  posix_spawn_file_actions_addchdir_np(&fa, p.dir.Path().c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so the stop reaches whatever it starts.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group numbered by the child's pid, which is what lets ~Process signal it
  // as -pid.
  posix_spawnattr_setpgroup(&attr, 0);
  // These pointers lead into the strings of args and env, so neither vector may change before the
  // spawn.
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int rc = ::posix_spawnp(&p.pid, "node", &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  // The parent's write end is closed by now, so a read reports end of file once the child's side
  // is gone. From here ~Process closes the read end.
  p.out = fds[0];
  if (rc != 0) {
    // No child exists, and a pid of -1 keeps ~Process from signalling or waiting.
    p.pid = -1;
    return {nullptr, "cannot start node for the storage emulator: " + std::string(base::ErrnoText(rc))};
  }

  std::string text;
  auto deadline = std::chrono::steady_clock::now() + 60s;
  auto portIn = [&](const std::string& t) {
    size_t at = t.find(ready);
    if (at == std::string::npos) return 0;
    size_t from = at + ready.size();
    size_t to = t.find_first_not_of("0123456789", from);
    if (to == std::string::npos || to == from) return 0;  // the line is not complete yet
    return std::stoi(t.substr(from, to - from));
  };
  while (portIn(text) == 0) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return {nullptr, "storage emulator did not start within 60 s; it wrote: " + text};
    pollfd pfd{p.out, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline check, which decides whether to
    // give up.
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(p.out, buf, sizeof buf);
    if (n <= 0) return {nullptr, "storage emulator ended at start; it wrote: " + text};
    text.append(buf, static_cast<size_t>(n));
  }
  emu->port_ = portIn(text);
  // Without a reader the pipe would fill and block the emulator on its next write. The loop ends
  // when the child's side closes.
  p.drain = std::thread([fd = p.out] {
    char buf[4096];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
  });
  return {std::move(emu), ""};
}

StorageEmulator::~StorageEmulator() = default;

std::string StorageEmulator::BaseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string StorageEmulator::ObjectURL(const std::string& path) const {
  return BaseURL() + "/" + (kind_ == Kind::kS3 ? kBucket : kAccount) + "/" + path;
}

// The signed text and the query must carry the same permissions, services, resource types, expiry
// and version, or the signature does not match. The empty lines hold the place of optional fields
// left unset (start, address range, protocol) and cannot be dropped.
std::string StorageEmulator::AccountSAS() const {
  const std::string version = "2019-12-12";
  const std::string permissions = "rwdlacup";
  const std::string expiry = "2099-01-01T00:00:00Z";
  std::string toSign =
      std::string(kAccount) + "\n" + permissions + "\nb\nsco\n\n" + expiry + "\n\n\n" + version + "\n";
  std::string sig = BlobSignature(key_, toSign);
  // Of the characters base64 uses, only these three need escaping in a query; a bare "+" could be
  // read as a space.
  std::string escaped;
  for (char c : sig) {
    if (c == '+') {
      escaped += "%2B";
    } else if (c == '/') {
      escaped += "%2F";
    } else if (c == '=') {
      escaped += "%3D";
    } else {
      escaped += c;
    }
  }
  return "sv=" + version + "&ss=b&srt=sco&sp=" + permissions + "&se=" + expiry + "&sig=" + escaped;
}

}  // namespace vusk::test
