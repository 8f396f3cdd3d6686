// SIGKILL at random moments of a mixed run, restarting with -autoresume each time: every
// transfer ends byte-exact, the database stays sound, and no chunk that was stored or verified
// (and saved) before a kill goes over the wire again.
#include <signal.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <random>

#include "e2e/mixed_run.h"

namespace vusk::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What "PRAGMA integrity_check" says of a copy of the database (the agent's files untouched).
std::string IntegrityOfCopy(const fs::path& db, const fs::path& scratch) {
  fs::create_directories(scratch);
  for (const char* suffix : {"", "-wal"}) {
    const fs::path from = db.string() + suffix;
    if (fs::exists(from)) fs::copy_file(from, scratch / ("copy.db" + std::string(suffix)),
                                        fs::copy_options::overwrite_existing);
  }
  sqlite3* h = nullptr;
  std::string out;
  if (sqlite3_open((scratch / "copy.db").c_str(), &h) == SQLITE_OK) {
    sqlite3_exec(
        h, "PRAGMA integrity_check",
        [](void* text, int, char** values, char**) {
          *static_cast<std::string*>(text) += values[0] ? values[0] : "";
          return 0;
        },
        &out, nullptr);
  } else {
    out = sqlite3_errmsg(h);
  }
  sqlite3_close(h);
  fs::remove_all(scratch);
  return out;
}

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
          out.push_back(again.method + " " + again.object + " " + again.chunk + " (saved as " + saved.chunk + ")");
        }
      }
    }
  }
  return out;
}

using RandomKills = MixedRun;

TEST_F(RandomKills, LeaveEveryTransferByteExact) {
  const auto begun = Clock::now();
  ASSERT_TRUE(StartServing());
  SignIn();
  std::mt19937_64 rng(seed);
  const int kills = FaultsLong() ? 25 : 5;
  const fs::path db = fs::path(dir.Join("config")) / "data.db";
  // One transfer of each sort stays in flight; one that ended is followed by a new one.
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
  // Whether a chunk went to or came from storage in [from, to].
  auto chunksMoved = [&](Clock::time_point from, Clock::time_point to) {
    for (const auto* proxy : {stack->s3Proxy.get(), stack->blobProxy.get()}) {
      for (const auto& s : proxy->Log()) {
        if (!s.chunk.empty() && s.at >= from && s.at <= to) return true;
      }
    }
    return false;
  };
  std::vector<Life> history;
  std::vector<std::string> unsound;
  int landed = 0;  // kills that met chunks on the move
  int soonKills = 0, landedSoon = 0;
  for (int k = 0; k < kills; ++k) {
    const Life started{.start = Clock::now()};
    // The kill's moment is drawn once this life moves bytes: a kill of an idle agent proves nothing.
    // The log is watched closely and the agent driven only now and then, since a look at every
    // transfer takes long on a loaded machine and would put the kill late.
    Drive();
    refill();
    auto driven = Clock::now();
    auto driveUntil = [&](const std::function<bool()>& done) {
      while (!done()) {
        std::this_thread::sleep_for(20ms);
        if (Clock::now() - driven > 1s) {
          Drive();
          refill();
          driven = Clock::now();
        }
      }
    };
    const auto firstChunk = Clock::now() + 60s;
    driveUntil([&] { return chunksMoved(started.start, Clock::now()) || Clock::now() >= firstChunk; });
    const auto moving = Clock::now();
    // Every other kill comes soon, while the transfers that the life resumed still move; the rest
    // later, once chunks have been saved (the check below that none goes out again); new transfers
    // keep coming meanwhile.
    const bool soon = k % 2 == 0;
    const auto gap = std::chrono::milliseconds(soon ? rng() % 1000 : 1000 + rng() % 3000);
    std::cout << "kill " << k + 1 << " of " << kills << " " << gap.count() << " ms after bytes moved (at "
              << std::chrono::duration_cast<std::chrono::milliseconds>(moving - begun).count() << ")\n";
    driveUntil([&] { return Clock::now() >= moving + gap; });
    ASSERT_EQ(agent->Process().Stop(SIGKILL), 128 + SIGKILL);
    history.push_back({started.start, Clock::now()});
    // A chunk asked for within the last second before the kill: it met a transfer under way.
    if (chunksMoved(history.back().kill - 1s, history.back().kill)) {
      ++landed;
      if (soon) ++landedSoon;
    }
    soonKills += soon ? 1 : 0;
    if (std::string check = IntegrityOfCopy(db, dir.Join("integrity")); check != "ok") {
      unsound.push_back("after kill " + std::to_string(k + 1) + ": " + check);
    }
    ASSERT_TRUE(StartServing({"-autoresume"}));
    ++lives;
  }
  std::cout << landed << " of " << kills << " kills landed while chunks moved (" << landedSoon << " of the "
            << soonKills << " soon after bytes moved)\n";
  EXPECT_GT(2 * landedSoon, soonKills)
      << "most kills soon after bytes moved are to meet a transfer under way";
  const auto drained = Clock::now();
  EXPECT_TRUE(DriveUntilEnded(300s)) << "a transfer neither completed nor failed";
  std::cout << transfers.size() << " transfers ended "
            << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - drained).count()
            << " ms after the last restart\n";
  agent->Process().Stop(SIGTERM);
  if (std::string check = IntegrityOfCopy(db, dir.Join("integrity")); check != "ok") {
    unsound.push_back("at the end: " + check);
  }
  EXPECT_TRUE(unsound.empty()) << ::testing::PrintToString(unsound);

  FaultRow row{.scenario = "random kills", .runs = 1, .faults = kills, .landed = landed};
  row.failures = CheckAll(/*errorAllowed=*/false, row) + static_cast<int64_t>(unsound.size());
  int64_t checked = 0;
  for (const auto* proxy : {stack->s3Proxy.get(), stack->blobProxy.get()}) {
    const auto again = SentAgain(proxy->Log(), history, checked);
    EXPECT_TRUE(again.empty()) << "chunks saved before a kill went out again: " << ::testing::PrintToString(again);
    row.failures += static_cast<int64_t>(again.size());
  }
  std::cout << checked << " chunks were saved before a kill and watched after it\n";
  RecordFaultRun(row);
}

}  // namespace
}  // namespace vusk::e2e
