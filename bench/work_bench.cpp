// Queues and runs 100,000 no-op jobs across 16 workers; reports jobs per second, which is the
// scheduler's own cost per job (queueing, dispatch hand-over, result delivery), and the whole
// process's CPU per job (the work runs on the workers, not on the benchmark's thread). Then the
// same jobs one at a time, each after the last one's result.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "bench/hand_off.h"
#include "bench/process_cpu.h"
#include "net/work/manager.h"
#include "pkg/errors/error.h"

namespace {

using namespace std::chrono_literals;
using namespace vusk;

constexpr int kJobs = 100000;
constexpr uint32_t kWorkers = 16;

// A running manager with its whole pool, and a job that does nothing.
std::shared_ptr<work::manager> StartedManager(benchmark::State& state) {
  // Real dispatch period; the worker-count tick is shortened only so the pool forms quickly.
  work::ManagerTimings timings;
  timings.workerCountTick = 10ms;
  auto m =
      work::NewManager(kWorkers, false, 0, work::NewDiskUsageTracker(), nullptr, nullptr, nullptr, timings);
  if (auto err = m->Start()) state.SkipWithError(err->Message().c_str());
  while (m->GetNumWorkers() < kWorkers) std::this_thread::sleep_for(1ms);
  return m;
}

const work::Job noop = [](const base::Context&, const work::SetIfaceIDCallback&) {
  return errors::ErrorPtr();
};

void BM_NoOpJobs(benchmark::State& state) {
  auto m = StartedManager(state);
  std::vector<work::ResultChan> chans;
  chans.reserve(kJobs);
  bench::ProcessCPU cpu;
  for (auto _ : state) {
    cpu.Start();
    chans.clear();
    for (int i = 0; i < kJobs; ++i) {
      work::JobMetadata md;
      md.TransferID = "t";
      md.Priority = i % 7;
      chans.push_back(m->QueueJob(noop, md).second);
    }
    for (auto& ch : chans) benchmark::DoNotOptimize(ch.Wait());
    cpu.Stop();
  }
  state.SetItemsProcessed(state.iterations() * kJobs);
  state.counters["jobs_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kJobs, benchmark::Counter::kIsRate);
  state.counters["process_cpu_per_item"] = bench::PerItem(cpu.Seconds(), state.iterations() * kJobs);
  errors::Ignore(m->Stop(), "the figures are taken");
}
BENCHMARK(BM_NoOpJobs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// One job at a time, each queued when the one before has delivered its result: the steps of a
// small file, whose next job waits for the last. Measures how soon an idle scheduler starts a
// job it is given.
void BM_OneJobAtATime(benchmark::State& state) {
  constexpr int kSequential = 200;
  auto m = StartedManager(state);
  for (auto _ : state) {
    for (int i = 0; i < kSequential; ++i) {
      work::JobMetadata md;
      md.TransferID = "t";
      benchmark::DoNotOptimize(m->QueueJob(noop, md).second.Wait());
    }
  }
  state.counters["jobs_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kSequential, benchmark::Counter::kIsRate);
  errors::Ignore(m->Stop(), "the figures are taken");
}
BENCHMARK(BM_OneJobAtATime)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The floor under every job above: one thread waking another through a condition variable and
// sleeping until woken back (both threads' CPU a hand-off, wall time a round trip); with the
// argument 1 both threads on one CPU.
void BM_HandOff(benchmark::State& state) {
  constexpr int64_t kRoundTrips = 100000;
  bench::HandOffCost cost;
  for (auto _ : state) cost = bench::MeasureHandOff(kRoundTrips, state.range(0) == 1);
  state.counters["cpu_per_hand_off"] = benchmark::Counter(cost.cpuPerHandOff);
  state.counters["wall_per_round_trip"] = benchmark::Counter(cost.wallPerRoundTrip);
}
BENCHMARK(BM_HandOff)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
