// What this machine's file system allows a download of many small files that are each durable
// before they are called complete: every file is made under a temporary name, written, flushed
// (fdatasync), closed and renamed, with N files in flight on N threads, and each folder is flushed
// once its files are renamed. The agent's small-file download is compared with this bound at the
// same number of files in flight.
//
// durable_writes <folder> <files> <bytes> <in flight>: makes <folder>/f00000.bin ... and prints
// "files/s". The folder must not exist; it is left behind for the caller to check and remove.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

[[noreturn]] void Die(const std::string& what) {
  std::perror(what.c_str());
  std::_Exit(1);  // another thread may be writing: no exit handlers
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: durable_writes <folder> <files> <bytes> <in flight>\n");
    return 2;
  }
  const std::string folder = argv[1];
  const int files = std::atoi(argv[2]);
  const size_t bytes = static_cast<size_t>(std::atoll(argv[3]));
  const int inFlight = std::max(1, std::atoi(argv[4]));
  if (::mkdir(folder.c_str(), 0755) != 0) Die("mkdir " + folder);
  std::vector<char> data(bytes);
  for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<char>(i * 131 + 7);

  std::atomic<int> next{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(inFlight));
  for (int t = 0; t < inFlight; ++t) {
    threads.emplace_back([&] {
      for (int i = next++; i < files; i = next++) {
        char name[32];
        std::snprintf(name, sizeof name, "/f%05d.bin", i);
        const std::string final = folder + name;
        const std::string tmp = final + ".tmp";
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) Die("open " + tmp);
        if (::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) Die("write " + tmp);
        if (::fdatasync(fd) != 0) Die("fdatasync " + tmp);
        ::close(fd);
        if (::rename(tmp.c_str(), final.c_str()) != 0) Die("rename " + tmp);
      }
    });
  }
  for (auto& t : threads) t.join();
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || ::fsync(dir) != 0) Die("fsync " + folder);
  ::close(dir);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.1f files/s\n", files / seconds);
  return 0;
}
