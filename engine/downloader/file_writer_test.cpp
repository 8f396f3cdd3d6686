#include "engine/downloader/file_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "test/threads.h"
#include "test/wait.h"

namespace vusk::downloader {
namespace {

// Several jobs' streams through one writer, and a stream written on its own thread: each
// stream's pieces arrive whole and in order.
TEST(FileWriter, EachStreamsPiecesArriveInOrder) {
  for (bool shared : {true, false}) {
    fileWriter writer;
    std::vector<std::string> got(6);
    std::vector<std::thread> jobs;
    for (size_t i = 0; i < got.size(); ++i) {
      jobs.emplace_back([&, i] {
        const std::string data(10000 + i, static_cast<char>('a' + i));
        fileWriter::Stream s(shared ? &writer : nullptr, [&got, i](std::span<const char> piece) {
          got[i].append(piece.data(), piece.size());
          return base::FailurePtr();
        });
        for (size_t off = 0; off < data.size(); off += 777) {
          s.Push(std::span<const char>(data).subspan(off, std::min<size_t>(777, data.size() - off)));
          // Waiting on for more than was handed over ends with the last piece handed over.
          EXPECT_EQ(s.WaitWritten(static_cast<int64_t>(off / 2), off % 2 == 0 ? 1 << 20 : 0), nullptr);
        }
        ASSERT_EQ(s.Finish(), nullptr);
        EXPECT_EQ(got[i], data);
      });
    }
    for (auto& j : jobs) j.join();
  }
}

// A failed write is what the stream's waits answer; its later pieces are never written, and a
// stream ending with pieces queued waits for them (the sanitizer build catches a late touch).
TEST(FileWriter, FailureStopsTheStreamsLaterWrites) {
  for (bool shared : {true, false}) {
    fileWriter writer;
    int writes = 0;
    auto data = std::make_unique<std::string>(4096, 'x');
    {
      fileWriter::Stream s(shared ? &writer : nullptr, [&writes](std::span<const char>) {
        return ++writes == 2 ? base::NewFailure("disk full") : base::FailurePtr();
      });
      for (size_t off = 0; off < data->size(); off += 512)
        s.Push(std::span<const char>(*data).subspan(off, 512));
      auto err = s.Finish();
      ASSERT_NE(err, nullptr);
      EXPECT_EQ(err->Message(), "disk full");
      EXPECT_EQ(s.WaitWritten(1), err);
      s.Push(std::span<const char>(*data).first(1));
    }
    data.reset();
    EXPECT_EQ(writes, 2) << (shared ? "shared" : "own thread");
  }
}

// A job waiting for its writes hears of a failure at once, not when its later pieces, queued
// behind another job's, come up: here those wait for the job to have heard.
TEST(FileWriter, FailureEndsAWaitAtOnce) {
  fileWriter writer;
  std::promise<void> heard;
  std::shared_future<void> heardOf = heard.get_future().share();
  const std::string data(30, 'x');
  fileWriter::Stream other(&writer, [heardOf](std::span<const char>) {
    heardOf.wait();
    return base::FailurePtr();
  });
  {
    const pid_t job = ::gettid();
    fileWriter::Stream s(&writer, [job](std::span<const char>) {
      // Fails once the job is waiting.
      EXPECT_TRUE(test::WaitFor([&] { return test::Sleeping(job); }, std::chrono::seconds(60)));
      return base::NewFailure("disk full");
    });
    s.Push(std::span<const char>(data).first(10));
    other.Push(std::span<const char>(data).subspan(10, 10));
    s.Push(std::span<const char>(data).subspan(20, 10));
    auto err = s.WaitWritten(20);
    heard.set_value();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Message(), "disk full");
  }
}

}  // namespace
}  // namespace vusk::downloader
