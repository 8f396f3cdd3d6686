// SIGKILL at random moments of a mixed run, restarting with -autoresume each time: every
// transfer ends byte-exact, the database stays sound, and no chunk that was stored or verified
// (and saved) before a kill goes over the wire again.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include "e2e/mixed_run.h"
#include "e2e/power_cut.h"

namespace vusk::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One life of the agent: from when it answered to when it was killed.
struct Life {
  Clock::time_point start{}, kill{};
};

// A chunk delivered this long before a kill has been saved by the agent: stored chunks are saved
// at most a second apart, verified ones at most five, with room for a loaded machine.
Clock::duration SavedWithin(const FaultProxy::Sent& s) { return s.method == "PUT" ? 3s : 8s; }

bool SameChunk(const FaultProxy::Sent& a, const FaultProxy::Sent& b) {
  if (a.object != b.object || a.method != b.method) return false;
  if (a.first < 0 || b.first < 0) return a.chunk == b.chunk;
  return a.first <= b.last && b.first <= a.last;  // ranges that overlap read the same bytes
}

// The requests that fetched or stored again a chunk saved before an earlier kill.
std::vector<std::string> SentAgain(const std::vector<FaultProxy::Sent>& log, const std::vector<Life>& lives,
                                   int64_t& checked) {
  std::vector<std::string> out;
  for (const Life& life : lives) {
    for (const auto& saved : log) {
      if (saved.chunk.empty() || !saved.Delivered() || saved.at < life.start ||
          saved.at + SavedWithin(saved) > life.kill) {
        continue;
      }
      ++checked;
      for (const auto& again : log) {
        if (again.at > life.kill && SameChunk(saved, again)) {
          out.push_back(again.method + " " + again.object + " " + again.chunk + " (saved as " + saved.chunk +
                        ")");
        }
      }
    }
  }
  return out;
}

// The storage object's folder: with many files to a transfer, the transfer's.
std::string Folder(const std::string& object) { return object.substr(0, object.rfind('/')); }

class RandomKills : public MixedRun {
 protected:
  // Kills the agent at random moments while transfers move, restarting it each time, then
  // checks every transfer byte for byte.
  void KillAndResume();
};

TEST_F(RandomKills, LeaveEveryTransferByteExact) { KillAndResume(); }

// Files of one chunk each: a kill between any two of a file's store writes (its start, its
// registration, its chunk, its completion) still resumes exactly, with nothing saved sent again.
TEST_F(RandomKills, ResumeSmallFilesExactly) {
  smallFiles = 40;
  KillAndResume();
}

void RandomKills::KillAndResume() {
  const auto begun = Clock::now();
  ASSERT_TRUE(StartServing());
  SignIn();
  std::mt19937_64 rng(seed);
  const int kills = FaultsLong() ? 25 : 5;
  const fs::path db = fs::path(dir.Join("config")) / "data.db";
  // A transfer of each sort that has none in flight.
  auto refill = [&] {
    for (const char* kind : {"uploads", "downloads"}) {
      for (const char* team : {kS3Team, kBlobTeam}) {
        bool running = false;
        for (const auto& t : transfers) running = running || (t.kind == kind && t.team == team && !t.Ended());
        if (running) continue;
        const int chunks = FaultsLong() ? 8 + static_cast<int>(rng() % 17) : 6 + static_cast<int>(rng() % 9);
        if (std::string_view(kind) == "uploads") {
          AddUpload(team, chunks);
        } else {
          AddDownload(team, chunks);
        }
      }
    }
  };
  // The chunk requests storage was sent from `from` on.
  auto chunksSince = [&](Clock::time_point from) {
    std::vector<FaultProxy::Sent> out;
    for (const auto* proxy : {stack->s3Proxy.get(), stack->blobProxy.get()}) {
      for (auto& s : proxy->Log()) {
        if (!s.chunk.empty() && s.at >= from) out.push_back(std::move(s));
      }
    }
    return out;
  };
  std::vector<Life> history;
  std::vector<std::string> unsound;
  for (int k = 0; k < kills; ++k) {
    Life life{.start = Clock::now()};
    // The kill is drawn as a count of chunk requests after the first once this life's transfers
    // are in flight, and a watcher of the proxies' logs sends it the moment the count is reached: it comes
    // while bytes move however fast or slow the machine is. Every other kill comes within a few chunks, while
    // the transfers the life resumed still move; the rest after more, and once chunks have been saved (the
    // check below that none goes out again) at the next chunk request. Each life starts with a transfer of
    // every sort in flight, more chunks than any drawn count; should all end first, new ones are added, and
    // the kill waits for that, since adding wants a live agent.
    const bool soon = k % 2 == 0;
    const size_t more = soon ? rng() % 3 : 4 + rng() % 9;
    Drive();
    refill();
    std::mutex adding;
    std::atomic<bool> killed{false};
    // Far beyond any run's pace: a life that never gets there is killed anyway and does not land.
    const auto giveUp = Clock::now() + 120s;
    std::thread watcher([&, pid = agent->Process().Pid(), from = Clock::now()] {
      auto wait = [&](const std::function<bool()>& done) {
        while (!done() && Clock::now() < giveUp) std::this_thread::sleep_for(5ms);
      };
      wait([&] { return chunksSince(from).size() >= 1 + more; });
      if (!soon) {
        // Chunks of this life are saved by now (the longest of SavedWithin); the kill still waits
        // for the next chunk request, so it meets bytes on the move.
        const auto saved = Clock::now() + 8s;
        wait([&] { return Clock::now() >= saved; });
        const size_t seen = chunksSince(from).size();
        wait([&] { return chunksSince(from).size() > seen; });
      }
      std::lock_guard lk(adding);
      ::kill(pid, SIGKILL);
      life.kill = Clock::now();
      killed = true;
    });
    for (auto driven = Clock::now(); !killed; std::this_thread::sleep_for(20ms)) {
      if (Clock::now() - driven < 1s) continue;
      // A call that meets the killed agent fails and changes nothing.
      if (Drive()) {
        std::lock_guard lk(adding);
        if (!killed) refill();
      }
      driven = Clock::now();
    }
    watcher.join();
    std::cout << "kill " << k + 1 << " of " << kills << " after " << 1 + more << " chunk requests (at "
              << std::chrono::duration_cast<std::chrono::milliseconds>(life.kill - begun).count() << " ms)\n";
    ASSERT_EQ(agent->Process().Stop(SIGKILL), 128 + SIGKILL);
    history.push_back(life);
    if (std::string check = IntegrityOfCopy(db, dir.Join("integrity")); check != "ok") {
      unsound.push_back("after kill " + std::to_string(k + 1) + ": " + check);
    }
    ASSERT_TRUE(StartServing({"-autoresume"}));
    ++lives;
  }
  const auto drained = Clock::now();
  EXPECT_TRUE(DriveUntilEnded(300s)) << "a transfer neither completed nor failed";
  std::cout << transfers.size() << " transfers ended "
            << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - drained).count()
            << " ms after the last restart\n";
  agent->Process().Stop(SIGTERM);
  // A kill landed mid-transfer when an object whose chunks moved in the life it ended had chunks
  // moving after it too: the transfer was under way, not done, when the agent died. Small files
  // have one chunk each: there the transfer's folder of objects is what moved on.
  auto sameTransfer = [this](const FaultProxy::Sent& a, const FaultProxy::Sent& b) {
    return smallFiles > 0 ? Folder(a.object) == Folder(b.object) : a.object == b.object;
  };
  const auto after = chunksSince(begun);
  int landed = 0, landedSoon = 0;
  for (size_t k = 0; k < history.size(); ++k) {
    const Life& life = history[k];
    bool met = false;
    for (const auto& before : after) {
      if (before.at < life.start || before.at > life.kill) continue;
      met = std::any_of(after.begin(), after.end(), [&](const FaultProxy::Sent& later) {
        return later.at > life.kill && sameTransfer(later, before);
      });
      if (met) break;
    }
    landed += met ? 1 : 0;
    landedSoon += met && k % 2 == 0 ? 1 : 0;
  }
  const int soonKills = (kills + 1) / 2;
  std::cout << landed << " of " << kills << " kills landed mid-transfer (" << landedSoon << " of the "
            << soonKills << " within a few chunks)\n";
  EXPECT_GT(2 * landed, kills) << "most kills are to meet a transfer under way";
  if (std::string check = IntegrityOfCopy(db, dir.Join("integrity")); check != "ok") {
    unsound.push_back("at the end: " + check);
  }
  EXPECT_TRUE(unsound.empty()) << ::testing::PrintToString(unsound);

  FaultRow row{.scenario = "random kills", .runs = 1, .faults = kills, .landed = landed};
  row.failures = CheckAll(/*errorAllowed=*/false, row) + static_cast<int64_t>(unsound.size());
  int64_t checked = 0;
  for (const auto* proxy : {stack->s3Proxy.get(), stack->blobProxy.get()}) {
    const auto again = SentAgain(proxy->Log(), history, checked);
    EXPECT_TRUE(again.empty()) << "chunks saved before a kill went out again: "
                               << ::testing::PrintToString(again);
    row.failures += static_cast<int64_t>(again.size());
  }
  std::cout << checked << " chunks were saved before a kill and watched after it\n";
  RecordFaultRun(row);
}

}  // namespace
}  // namespace vusk::e2e
