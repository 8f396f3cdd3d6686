/*
 * Passes each HTTP request on to the upstream storage, with at most one fault drawn for it from a
 * seeded generator, and logs what became of it. Handle labels the request with its chunk, draws
 * the fault, then refuses, drops, forwards or alters accordingly, and each way out goes through
 * one lambda that logs and counts. One mutex guards the rates, the generator, the log and the
 * counter, and is not held while storage is called.
 */
#include "e2e/fault_proxy.h"

#include <strings.h>

#include <cstdlib>

#include "e2e/http_call.h"

namespace vusk::e2e {

namespace {

// The value of one query parameter of a target, as sent; "" when absent.
std::string QueryParam(const std::string& target, const std::string& name) {
  // Steps from '?' to each '&' in turn: in "?comp=block&blockid=Yg%3D%3D" the second pair matches
  // "blockid=" and gives "Yg%3D%3D", still percent-encoded.
  size_t q = target.find('?');
  while (q != std::string::npos) {
    const size_t start = q + 1;
    const size_t end = target.find('&', start);
    const std::string pair = target.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (pair.starts_with(name + "=")) return pair.substr(name.size() + 1);
    q = end;
  }
  return {};
}

// Hop-by-hop headers and those the forwarding call sets itself.
bool Forwarded(const std::string& name) {
  // Applied to requests and answers alike; a halved body must not travel with its old
  // Content-Length.
  for (const char* skip : {"Host", "Connection", "Content-Length", "Expect", "Transfer-Encoding",
                           "Accept-Encoding", "Keep-Alive", "Date"}) {
    if (strcasecmp(name.c_str(), skip) == 0) return false;
  }
  return true;
}

}  // namespace

std::pair<std::unique_ptr<FaultProxy>, std::string> FaultProxy::Start(Params p) {
  std::unique_ptr<FaultProxy> proxy;
  try {
    proxy.reset(new FaultProxy());
  } catch (const std::exception& e) {
    return {nullptr, std::string("fault proxy cannot listen: ") + e.what()};
  }
  proxy->rng_.seed(p.seed);
  proxy->params_ = std::move(p);
  // The raw pointer stays good when the unique_ptr is moved out, as the object itself does not
  // move. The seed and parameters are set first because Handle reads them.
  proxy->server_.Fallback([raw = proxy.get()](const test::Request& r) { return raw->Handle(r); });
  return {std::move(proxy), ""};
}

void FaultProxy::SetRates(const Rates& r) {
  std::lock_guard lk(mu_);
  params_.rates = r;
}

std::vector<FaultProxy::Sent> FaultProxy::Log() const {
  std::lock_guard lk(mu_);
  return log_;
}

int64_t FaultProxy::Injected() const {
  std::lock_guard lk(mu_);
  return injected_;
}

test::Response FaultProxy::Handle(const test::Request& r) {
  Sent sent{.method = r.method, .object = r.path, .at = std::chrono::steady_clock::now()};
  if (std::string part = QueryParam(r.target, "partNumber"); !part.empty()) {
    sent.chunk = "part " + part;
  } else if (std::string block = QueryParam(r.target, "blockid"); !block.empty()) {
    sent.chunk = "block " + block;
  } else if (std::string range = r.Header("Range"); range.starts_with("bytes=")) {
    sent.chunk = range;
    char* end = nullptr;
    // Skips the six characters of "bytes=": "bytes=10-19" gives first 10 and last 19.
    sent.first = std::strtoll(range.c_str() + 6, &end, 10);
    sent.last = *end == '-' ? std::strtoll(end + 1, nullptr, 10) : -1;
  }
  const bool hasBody = !r.body.empty();
  int64_t delayMs = 0;
  {
    std::lock_guard lk(mu_);
    const auto& rates = params_.rates;
    const double roll = std::uniform_real_distribution<double>(0, 1)(rng_);
    // One roll is held against a running sum of the rates: with status 0.1 and reset 0.05, a roll
    // of 0.12 is a reset. An upload that rolls a truncation passes unchanged unless shortenUploads
    // is set.
    double edge = rates.status;
    if (roll < edge) {
      sent.fault = rng_() % 2 == 0 ? "500" : "503";
    } else if (roll < (edge += rates.reset)) {
      sent.fault = "reset";
    } else if (roll < (edge += rates.delay)) {
      sent.fault = "delay";
      // The remainder is 0 to 2000, hence 1000 to 3000 ms.
      delayMs = 1000 + static_cast<int64_t>(rng_() % 2001);
    } else if (roll < (edge += rates.truncate) && (!hasBody || params_.shortenUploads)) {
      sent.fault = "truncate";
    }
  }

  // Takes the mutex itself, so it must not be called with it held. Entries are in the order the
  // answers were ready, while `at` is the arrival.
  auto keep = [&](test::Response out, int status) {
    sent.status = status;
    std::lock_guard lk(mu_);
    if (!sent.fault.empty()) ++injected_;
    log_.push_back(sent);
    return out;
  };
  if (sent.fault == "500" || sent.fault == "503") {
    const int status = std::stoi(sent.fault);
    return keep(test::Response(status, "<Error><Code>InjectedFault</Code></Error>"), status);
  }
  // Dropped before forwarding, so storage never sees this upload.
  if (sent.fault == "reset" && hasBody) return keep(test::Response().DropAfter(0), 0);

  HeaderList headers;
  for (const auto& [k, v] : r.headers) {
    if (Forwarded(k)) headers.emplace_back(k, v);
  }
  const bool shorten = sent.fault == "truncate" && hasBody;
  HttpAnswer got = Send({.method = r.method,
                         .url = params_.upstream + r.target,
                         .headers = headers,
                         .body = shorten ? r.body.substr(0, r.body.size() / 2) : r.body});
  if (got.status == 0) return keep(test::Response(502, "storage unreachable: " + got.error), 502);
  test::Response out(got.status, std::move(got.body));
  for (const auto& [k, v] : got.headers) {
    if (Forwarded(k)) out.Header(k, v);
  }
  if (sent.fault == "reset") {
    if (out.body.empty()) return keep(out.DropAfter(0), 0);
    return keep(out.DropAfterBody(out.body.size() / 2), 0);
  }
  if (sent.fault == "truncate" && !hasBody) {
    // Cleared before the entry is kept, so it is neither logged nor counted as a fault.
    if (out.body.empty()) sent.fault.clear();  // nothing to shorten
    out.body.resize(out.body.size() / 2);
  }
  if (delayMs > 0) out.Delay(std::chrono::milliseconds(delayMs));
  // Read ahead of the call, since the evaluation order of its arguments is not fixed and one of
  // them moves from out.
  const int status = out.status;
  return keep(std::move(out), status);
}

}  // namespace vusk::e2e
