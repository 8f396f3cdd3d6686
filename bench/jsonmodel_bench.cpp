// Reading and writing a download batch of 10,000 blueprints (about 10 MB), the largest answer the
// agent reads; reading it must take well under a second.

#include <benchmark/benchmark.h>

#include <string>

#include "client/records/files/batch_download_files.h"

namespace {

// Every entry carries its own id in both URLs, so no two are alike; the 600-character signature
// makes up more than half of an entry's text. With entries at 0 the result is {"records":[]}.
std::string BatchBody(int entries) {
  const std::string signature(600, 'a');
  std::string body = R"({"records":[)";
  for (int i = 0; i < entries; ++i) {
    // The comma goes before each entry but the first, so none trails the last one, which JSON
    // forbids.
    if (i > 0) body += ",";
    std::string id = "file-" + std::to_string(i);
    body.append(R"({"id":")").append(id).append(R"(","method":"GET","size":)");
    body.append(std::to_string(1000000 + i));
    body.append(R"(,"url":"https://storage.example.com/bucket/packages/p1/)").append(id);
    body.append(R"(?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=KEY%2F20240501&X-Amz-Signature=)");
    body.append(signature);
    body.append(R"(","manifest":"https://storage.example.com/bucket/packages/p1/)").append(id);
    body.append(
        R"(.manifest?X-Amz-Signature=0123456789abcdef","headers":{"Range":"bytes=0-","x-amz-request-payer":"requester"},"body":""})");
  }
  return body + "]}";
}

// The body is built once, outside the timed loop. Each pass decodes into a fresh batch, so its
// allocation and destruction count towards the time.
void BM_ReadBatchDownloadFiles(benchmark::State& state) {
  const std::string body = BatchBody(10000);
  for (auto _ : state) {
    vusk::client::records::BatchDownloadFiles batch;
    auto err = vusk::jsonmodel::Decode(body, batch);
    if (err || !batch.Records || batch.Records->size() != 10000) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(batch);
  }
  // Total bytes over all passes, from which the library derives bytes per second; body_MB is the
  // size of one body, in units of 1e6 bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["body_MB"] = static_cast<double>(body.size()) / 1e6;
}
BENCHMARK(BM_ReadBatchDownloadFiles)->Unit(benchmark::kMillisecond);

void BM_WriteBatchDownloadFiles(benchmark::State& state) {
  vusk::client::records::BatchDownloadFiles batch;
  // A failed decode marks the run as an error, and the loop below then makes no passes.
  if (vusk::jsonmodel::Decode(BatchBody(10000), batch)) state.SkipWithError("read failed");
  for (auto _ : state) {
    auto text = vusk::jsonmodel::Encode(batch);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WriteBatchDownloadFiles)->Unit(benchmark::kMillisecond);

}  // namespace
