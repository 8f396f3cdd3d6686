// The backend's answer to a call, as the client runtime reads it: status, content type and body
// (and a Location) handed back by a fake transport to any of the declared operations, each with
// its own answers, payload models and default. Input: the operation (its method's name, such as
// "GetPackage", or a number that picks one in the table's order), the status, the content type
// and the Location on the first four lines, then the body.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "backend_operations.inc"
#include "net/transport/client.h"

namespace {

using namespace vusk;

struct Answer {
  int status = 0;
  std::string contentType;
  std::string location;
  std::string body;
};

class FakeTransport : public transport::RoundTripper {
 public:
  explicit FakeTransport(const Answer& a) : a_(a) {}
  transport::RoundTripResult RoundTrip(transport::Request&) override {
    auto resp = std::make_unique<transport::Response>();
    resp->status_code = a_.status;
    resp->status = std::to_string(a_.status);
    if (!a_.contentType.empty()) resp->header.Set("Content-Type", a_.contentType);
    if (!a_.location.empty()) resp->header.Set("Location", a_.location);
    resp->content_length = static_cast<int64_t>(a_.body.size());
    resp->body = std::make_unique<transport::BytesBody>(a_.body);
    return {std::move(resp), nullptr};
  }

 private:
  const Answer& a_;
};

std::string_view NextLine(std::string_view& in) {
  size_t nl = in.find('\n');
  std::string_view line = in.substr(0, nl);
  in.remove_prefix(nl == std::string_view::npos ? in.size() : nl + 1);
  return line;
}

int Number(std::string_view text) {
  int n = 0;
  for (char c : text.substr(0, 4)) {
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
  }
  return n;
}

// A call gives its answer or its failure, never both and never neither; a failure has a text.
template <class S>
void Check(const client::runtime::CallResult<S>& r) {
  if ((r.value != nullptr) == (r.err != nullptr)) std::abort();
  if (r.err) (void)r.err->Message();
  if (r.value) (void)r.value->Error();
}
// With two success answers: exactly one of the three.
template <class A, class B>
void Check(const client::runtime::CallResult2<A, B>& r) {
  if ((r.first != nullptr) + (r.second != nullptr) + (r.err != nullptr) != 1) std::abort();
  if (r.err) (void)r.err->Message();
  if (r.first) (void)r.first->Error();
  if (r.second) (void)r.second->Error();
}

struct Env {
  client::runtime::CloudTransportPtr transport;
  transport::ClientPtr http;
};

template <class M>
struct MethodOf;
template <class C, class R, class P>
struct MethodOf<R (C::*)(const P*, const client::runtime::AuthHeaderWriter&, const client::runtime::Options&)
                    const> {
  using Params = P;
  static constexpr bool kKeyed = true;
};
template <class C, class R, class P>
struct MethodOf<R (C::*)(const P*, const client::runtime::Options&) const> {
  using Params = P;
  static constexpr bool kKeyed = false;
};

// Calls the operation with a fresh parameter record over the fake transport.
template <auto Method, auto NewService>
void Call(const Env& env) {
  using Traits = MethodOf<decltype(Method)>;
  static const auto service = NewService(env.transport, nullptr);
  typename Traits::Params p;
  p.Context = base::Background();
  p.HTTPClient = env.http;
  if constexpr (Traits::kKeyed) {
    Check(((*service).*Method)(&p, client::runtime::AuthHeaderWriter{"X-User-Token", "t"}, {}));
  } else {
    Check(((*service).*Method)(&p, {}));
  }
}

struct Operation {
  std::string_view name;
  void (*call)(const Env&);
};

#define VUSK_FUZZ_OPERATION(folder, Name) \
  Operation{#Name, &Call<&client::folder::ClientService::Name, &client::folder::New>},
constexpr Operation kOperations[] = {VUSK_FUZZ_OPERATIONS};
#undef VUSK_FUZZ_OPERATION

const Operation& Pick(std::string_view line) {
  for (const Operation& op : kOperations)
    if (op.name == line) return op;
  return kOperations[static_cast<size_t>(Number(line)) % std::size(kOperations)];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const Operation& op = Pick(NextLine(in));
  Answer a;
  a.status = Number(NextLine(in));
  a.contentType = std::string(NextLine(in));
  a.location = std::string(NextLine(in));
  a.body = std::string(in);

  static const auto transport = std::make_shared<const client::runtime::CloudTransport>(
      client::runtime::TransportConfig{.Host = "backend.invalid", .BasePath = "/", .Schemes = {"https"}});
  op.call({transport, std::make_shared<const transport::Client>(std::make_shared<FakeTransport>(a), false)});
  return 0;
}
