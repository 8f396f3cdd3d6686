#pragma once

// The backend operation runtime. An operation is one description: its OperationInfo (id, method,
// path pattern), a parameter record with WriteToRequest, its declared answers (Answer<...>) and its
// Default; Call runs any of them over one CloudTransport.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/runtime/auth.h"
#include "clientmodels/error.h"
#include "pkg/base/context.h"
#include "pkg/base/failure.h"
#include "pkg/jsonmodel/jsonmodel.h"
#include "pkg/transport/client.h"

namespace vusk::jsonmodel {
class Formats;
}

namespace vusk::client::runtime {

inline constexpr base::Duration kDefaultTimeout = std::chrono::seconds(30);

// What never changes about an operation. Every operation produces and consumes JSON and may use
// "http" and "https".
struct OperationInfo {
  std::string_view id;      // "deletePackageLink"
  std::string_view method;  // "DELETE"
  std::string_view path;    // "/v1/packages/{packageId}/links/{linkId}"
};

// The outgoing request as a parameter record writes it. A later set of a name replaces the earlier.
class CloudRequest {
 public:
  void SetTimeout(base::Duration d) { timeout_ = d; }
  void SetHeaderParam(std::string_view name, std::vector<std::string> values);
  void SetQueryParam(std::string name, std::vector<std::string> values) { query_[std::move(name)] = std::move(values); }
  void SetPathParam(std::string name, std::string value) { path_[std::move(name)] = std::move(value); }
  // The body as JSON (compact, < > & as they are, a line feed at the end).
  template <class T>
  void SetBody(const T& value) {
    auto [text, err] = jsonmodel::EncodeBody(value);
    body_ = std::move(text);
    body_err_ = std::move(err);
  }

  base::Duration Timeout() const { return timeout_; }
  const transport::Header& Header() const { return header_; }
  const std::map<std::string, std::vector<std::string>>& Query() const { return query_; }
  const std::map<std::string, std::string>& PathParams() const { return path_; }
  const std::optional<std::string>& Body() const { return body_; }
  const errors::ErrorPtr& BodyError() const { return body_err_; }

 private:
  base::Duration timeout_ = kDefaultTimeout;
  transport::Header header_;
  std::map<std::string, std::vector<std::string>> query_;  // sent in ascending key order
  std::map<std::string, std::string> path_;
  std::optional<std::string> body_;
  errors::ErrorPtr body_err_;
};

// The received answer as a reader sees it.
struct CloudResponse {
  int status_code = 0;
  const transport::Header* header = nullptr;
  std::string_view body;

  // "" when missing.
  std::string GetHeader(std::string_view name) const { return header ? header->Get(name) : std::string(); }
};

// Reads an answer's body by its media type. Only JSON can fill a record.
class Decoder {
 public:
  explicit Decoder(std::string media_type) : media_type_(std::move(media_type)) {}
  const std::string& MediaType() const { return media_type_; }
  // ErrEndOfInput() for an empty JSON body (out is then fresh).
  template <class T>
  base::FailurePtr Decode(std::string_view body, T& out) const {
    if (!IsJSON()) return NotARecord();
    return jsonmodel::Decode(body, out);
  }

 private:
  bool IsJSON() const { return media_type_ == "application/json"; }
  base::FailurePtr NotARecord() const;
  std::string media_type_;
};

// One call as handed to the transport. A ClientOption may change any of it.
struct CloudOperation {
  const OperationInfo* info = nullptr;
  std::vector<std::string> produces{"application/json"};
  std::vector<std::string> consumes{"application/json"};
  std::vector<std::string> schemes{"http", "https"};
  std::function<base::FailurePtr(CloudRequest&)> params;  // the record's WriteToRequest
  // Gives the answer to the operation's reader: null for a success it has kept, else the failure.
  std::function<base::FailurePtr(const CloudResponse&, const Decoder&)> reader;
  std::optional<AuthHeaderWriter> auth;
  std::optional<base::Context> context;
  transport::ClientPtr client;
};

using ClientOption = std::function<void(CloudOperation&)>;

// A backend endpoint: host (with ":port" where needed), path prefix, schemes it may use.
struct TransportConfig {
  std::string Host;
  std::string BasePath;
  std::vector<std::string> Schemes;
};

// Builds, sends and hands over the answer of every operation. Immutable once made; its own
// HTTP client (for operations that name none) is made on first use.
class CloudTransport {
 public:
  explicit CloudTransport(TransportConfig config);
  base::FailurePtr Submit(CloudOperation& op) const;

  const std::string& Host() const { return host_; }
  const std::string& BasePath() const { return base_path_; }
  const std::vector<std::string>& Schemes() const { return schemes_; }

 private:
  transport::ClientPtr DefaultClient() const;
  std::string host_;
  std::string base_path_;
  std::vector<std::string> schemes_;
  mutable std::once_flag client_once_;
  mutable transport::ClientPtr client_;
};

using CloudTransportPtr = std::shared_ptr<const CloudTransport>;

// What every parameter record holds besides its parameters. Context and HTTPClient are the
// caller's; with a context, the call is bounded by it alone and the time-out does not apply.
struct Params {
  base::Duration timeout = kDefaultTimeout;
  std::optional<base::Context> Context;
  transport::ClientPtr HTTPClient;
};

// "OK" for 200, "NoContent" for 204, ...
std::string_view SuffixOf(int code);

// The part every answer shares: its code and what it says of it.
class AnswerBase {
 public:
  AnswerBase(const OperationInfo& op, int code) : op_(&op), code_(code) {}
  int Code() const { return code_; }
  bool IsSuccess() const { return code_ / 100 == 2; }
  bool IsRedirect() const { return code_ / 100 == 3; }
  bool IsClientError() const { return code_ / 100 == 4; }
  bool IsServerError() const { return code_ / 100 == 5; }
  bool IsCode(int code) const { return code == code_; }
  const OperationInfo& Operation() const { return *op_; }
  // "[DELETE /v1/...][204] deletePackageLinkNoContent " (without a payload).
  std::string Head(std::string_view suffix) const;

 private:
  const OperationInfo* op_;
  int code_;
};

// A declared answer of code C with a Payload record (P = void: none; the body is then not read).
template <const OperationInfo& Op, int C, class P = void>
class Answer : public AnswerBase {
 public:
  static constexpr int kCode = C;
  Answer() : AnswerBase(Op, C) {}
  std::shared_ptr<P> Payload = std::make_shared<P>();
  const std::shared_ptr<P>& GetPayload() const { return Payload; }
  base::FailurePtr ReadResponse(const CloudResponse& r, const Decoder& d) {
    auto err = d.Decode(r.body, *Payload);
    return err == jsonmodel::ErrEndOfInput() ? nullptr : err;
  }
  // The payload is shown as its JSON text.
  std::string Error() const {
    auto [text, err] = jsonmodel::Encode(*Payload);
    return Head(SuffixOf(C)) + " " + (err ? std::string("<nil>") : text);
  }
};

template <const OperationInfo& Op, int C>
class Answer<Op, C, void> : public AnswerBase {
 public:
  static constexpr int kCode = C;
  Answer() : AnswerBase(Op, C) {}
  base::FailurePtr ReadResponse(const CloudResponse&, const Decoder&) { return nullptr; }
  std::string Error() const { return Head(SuffixOf(C)); }
};

// Any answer an operation does not declare: the status and the backend's error body. It is the
// failure of the call; Default<Op> names the operation's own kind.
class DefaultError : public base::Failure, public AnswerBase {
 public:
  DefaultError(const OperationInfo& op, int code, clientmodels::CloudError payload)
      : AnswerBase(op, code), payload_(std::move(payload)) {}
  const clientmodels::CloudError& GetPayload() const { return payload_; }
  // "[DELETE /v1/...][404] deletePackageLink default  &{Code:<nil> Errors:[] Message:0x...}"
  std::string Message() const override;
  std::string Error() const { return Message(); }

 private:
  clientmodels::CloudError payload_;
};

template <const OperationInfo& Op>
class Default final : public DefaultError {
 public:
  explicit Default(int code, clientmodels::CloudError payload = {}) : DefaultError(Op, code, std::move(payload)) {}
};

// An answer the operation cannot type: "%s (status %d): %s" with the text, the code and the
// answer's JSON form ({"Payload": <CloudError>} for a default, {} for a raw answer).
class CloudAPIError final : public base::Failure {
 public:
  CloudAPIError(std::string operation, std::shared_ptr<const DefaultError> response, int code)
      : operation_(std::move(operation)), response_(std::move(response)), code_(code) {}
  std::string Message() const override;
  int Code() const { return code_; }
  const std::shared_ptr<const DefaultError>& Response() const { return response_; }

 private:
  std::string operation_;
  std::shared_ptr<const DefaultError> response_;  // null for a raw answer
  int code_;
};

inline constexpr std::string_view kUnexpectedSuccess =
    "unexpected success response: content available as default response in error";

// The reading of any undeclared code: the default filled from the body, as the failure for a
// non-2xx code and inside a CloudAPIError for a 2xx one; a body that cannot be read gives that
// failure instead.
base::FailurePtr ReadDefault(const CloudResponse& r, const Decoder& d,
                             std::shared_ptr<DefaultError> (*make)(int, clientmodels::CloudError));

template <class D>
std::shared_ptr<DefaultError> MakeDefault(int code, clientmodels::CloudError payload) {
  return std::make_shared<D>(code, std::move(payload));
}

// The outcome of a call: the success answer or the failure, never both.
template <class T>
struct CallResult {
  std::shared_ptr<const T> value;
  base::FailurePtr err;
};

// The one operation method: runs the operation whose success answer is S and whose other answers
// are D, with the record p (null: a fresh one, 30-second time-out, no context) and the credential.
template <class S, class D, class P>
CallResult<S> Call(const CloudTransport& transport, const OperationInfo& info, const P* p,
                   const std::optional<AuthHeaderWriter>& auth, const std::vector<ClientOption>& options) {
  P fresh{};
  const P& params = p ? *p : fresh;
  std::shared_ptr<S> ok;
  CloudOperation op;
  op.info = &info;
  op.params = [&params](CloudRequest& r) { return params.WriteToRequest(r); };
  op.reader = [&ok](const CloudResponse& r, const Decoder& d) -> base::FailurePtr {
    if (r.status_code == S::kCode) {
      auto answer = std::make_shared<S>();
      if (auto err = answer->ReadResponse(r, d)) return err;
      ok = std::move(answer);
      return nullptr;
    }
    return ReadDefault(r, d, &MakeDefault<D>);
  };
  op.auth = auth;
  op.context = params.Context;
  op.client = params.HTTPClient;
  for (const auto& option : options) option(op);
  if (auto err = transport.Submit(op)) return {nullptr, std::move(err)};
  return {std::move(ok), nullptr};
}

}  // namespace vusk::client::runtime
