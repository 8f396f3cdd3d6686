// The backend's answer to a call, as the client runtime reads it: status, content type and body
// (and a Location) handed back by a fake transport to real declared operations: a record answer,
// one without payload, a list, and one with a redirect. Input: the operation's number, the
// status, the content type and the Location on the first four lines, then the body.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "client/contacts/contacts.h"
#include "client/files/files.h"
#include "client/packages/packages.h"
#include "pkg/transport/client.h"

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
template <class R>
void Check(const R& r) {
  if ((r.value != nullptr) == (r.err != nullptr)) std::abort();
  if (r.err) (void)r.err->Message();
  if (r.value) (void)r.value->Error();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const int op = Number(NextLine(in));
  Answer a;
  a.status = Number(NextLine(in));
  a.contentType = std::string(NextLine(in));
  a.location = std::string(NextLine(in));
  a.body = std::string(in);

  static const auto transport = std::make_shared<const client::runtime::CloudTransport>(
      client::runtime::TransportConfig{.Host = "backend.invalid", .BasePath = "/", .Schemes = {"https"}});
  const auto http = std::make_shared<const transport::Client>(std::make_shared<FakeTransport>(a), false);
  const client::runtime::AuthHeaderWriter auth{"X-User-Token", "t"};

  switch (op % 4) {
    case 0: {
      client::packages::GetPackageParams p;
      p.PackageID = "p1";
      p.Context = base::Background();
      p.HTTPClient = http;
      Check(client::packages::New(transport, nullptr)->GetPackage(&p, auth, {}));
      break;
    }
    case 1: {
      client::packages::DeletePackageParams p;
      p.PackageID = "p1";
      p.Context = base::Background();
      p.HTTPClient = http;
      Check(client::packages::New(transport, nullptr)->DeletePackage(&p, auth, {}));
      break;
    }
    case 2: {
      client::contacts::GetContactsParams p;
      p.Context = base::Background();
      p.HTTPClient = http;
      Check(client::contacts::New(transport, nullptr)->GetContacts(&p, auth, {}));
      break;
    }
    default: {
      client::files::DownloadFileParams p;
      p.FileID = "f1";
      p.PackageID = "p1";
      p.Context = base::Background();
      p.HTTPClient = http;
      Check(client::files::New(transport, nullptr)->DownloadFile(&p, auth, {}));
      break;
    }
  }
  return 0;
}
