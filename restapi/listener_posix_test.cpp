// The API listener's address forms and its unix socket file.
#include "restapi/listener_posix.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "test/temp_dir.h"

namespace vusk::restapi {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The addresses differ in scheme, port and path, yet each must end on an IPv4 loopback socket with
// a real port.
TEST(CreateListener, TCPAddressForms) {
  for (const char* addr :
       {"http://127.0.0.1", "http://127.0.0.1:0", "https://127.0.0.1:0/api/v1?x=1", "http://localhost"}) {
    auto [l, err] = createListener(addr);
    ASSERT_EQ(err, nullptr) << addr << ": " << base::Message(err);
    EXPECT_EQ(l->kind(), restapi::Listener::Kind::kTCP);
    // None of the addresses names a fixed port, so a value above 0 shows that the port was read
    // back after bind.
    EXPECT_GT(l->Port(), 0) << addr;
    // Holds for "localhost" too, because IPv4 results are preferred in the look-up.
    EXPECT_EQ(l->Address(), "127.0.0.1:" + std::to_string(l->Port())) << addr;
    EXPECT_TRUE(l->Loopback());
  }
  EXPECT_TRUE(IsSecureListenAddr("https://127.0.0.1"));
  EXPECT_FALSE(IsSecureListenAddr("http://127.0.0.1"));
}

TEST(CreateListener, RefusedAddresses) {
  // Prefixes are matched with their case, so "HTTP" and "UNIX" are as unknown as "ftp", and an
  // address without a scheme is refused as well.
  for (const char* addr : {"HTTP://127.0.0.1:0", "UNIX:///tmp/x", "ftp://127.0.0.1", "127.0.0.1:8080", ""}) {
    auto [l, err] = createListener(addr);
    EXPECT_EQ(l, nullptr);
    EXPECT_EQ(base::Message(err), std::string("invalid listen addr: ") + addr);
  }
  // Gets past the prefix check but not the URL parser, as its bracket is never closed.
  auto [bad, err] = createListener("http://[::1");
  EXPECT_THAT(base::Message(err), StartsWith("parse listen addr: "));
}

TEST(CreateListener, PortInUse) {
  auto [first, err] = createListener("http://127.0.0.1:0");
  ASSERT_EQ(err, nullptr);
  // The first listener is still in scope and holds the port, so the second bind must fail even
  // though SO_REUSEADDR is set.
  auto [second, err2] = createListener("http://127.0.0.1:" + std::to_string(first->Port()));
  EXPECT_EQ(second, nullptr);
  EXPECT_THAT(base::Message(err2), StartsWith("create tcp listener: "));
  EXPECT_THAT(base::Message(err2), HasSubstr("bind"));
}

sockaddr_un UnixAddress(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copying at most one byte less than the array keeps the last zero of the cleared struct as
  // terminator.
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  return addr;
}

// A socket file that nobody listens on any more, as a crashed run leaves it.
void StaleSocket(const std::string& path) {
  // bind creates the file and close does not remove it. As listen is never called, a connect is
  // refused, which is the sign of a stale socket.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr = UnixAddress(path);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ::close(fd);
}

TEST(CreateListener, UnixSocketReplacesAStaleSocket) {
  test::TempDir dir;
  // The prefixes are 7 and 5 characters long, so the rounds use api-7.sock and api-5.sock and do
  // not meet.
  for (const std::string prefix : {"unix://", "unix:"}) {
    const std::string path = dir.Join("api-" + std::to_string(prefix.size()) + ".sock");
    StaleSocket(path);
    auto [l, err] = createListener(prefix + path);
    ASSERT_EQ(err, nullptr) << base::Message(err);
    EXPECT_EQ(l->kind(), restapi::Listener::Kind::kUnix);
    EXPECT_EQ(l->Address(), path);
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // Only the owner may read or write, whatever the umask of the test run.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    l->Close();
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

TEST(CreateListener, UnixSocketNeverRemovesOtherFiles) {
  test::TempDir dir;
  const std::string file = dir.Write("precious.txt", "keep me");
  auto [l, err] = createListener("unix://" + file);
  EXPECT_EQ(l, nullptr);
  EXPECT_THAT(base::Message(err), StartsWith("create IPC listener: "));
  EXPECT_TRUE(std::filesystem::exists(file));
  // A directory must be refused as well. This goes straight to createIPCListener, without the URL
  // step.
  const std::string folder = dir.Join("folder");
  std::filesystem::create_directory(folder);
  auto [l2, err2] = createIPCListener(folder);
  EXPECT_EQ(l2, nullptr);
  EXPECT_NE(err2, nullptr);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST(CreateListener, UnixSocketNeverTakesOverALiveOne) {
  test::TempDir dir;
  const std::string path = dir.Join("api.sock");
  auto [first, err] = createListener("unix://" + path);
  ASSERT_EQ(err, nullptr) << base::Message(err);
  // The probe connects to the first listener, so the path counts as in use and its file stays.
  auto [second, err2] = createListener("unix://" + path);
  EXPECT_EQ(second, nullptr);
  EXPECT_THAT(base::Message(err2), StartsWith("create IPC listener: listen unix " + path + ": "));
  // The first agent is still reachable at its path.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr = UnixAddress(path);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ::close(fd);
}

TEST(CreateListener, ClosingLeavesASocketAnotherProcessMadeSince) {
  test::TempDir dir;
  const std::string path = dir.Join("api.sock");
  auto [l, err] = createListener("unix://" + path);
  ASSERT_EQ(err, nullptr) << base::Message(err);
  ::unlink(path.c_str());
  StaleSocket(path);
  // The path now holds a socket with another identity than the one noted at creation, so Close
  // must leave it in place.
  l->Close();
  EXPECT_TRUE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace vusk::restapi
