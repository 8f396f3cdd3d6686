#pragma once

// The backend operation runtime. An operation is one declaration: its parameter record (plain
// fields deriving from Params), a table of its parameters by kind and wire name, its
// OperationInfo (id, method, path pattern, parameters, whether it takes a credential), its declared
// answers (Answer<...>, Found<...>) and its Default. Call runs any of them over one CloudTransport;
// nothing per operation writes a request or reads an answer by hand.
//
//   struct GetFileParams : runtime::Params {
//     std::string FileID;
//     std::string PackageID;
//   };
//   inline constexpr runtime::ParamDecl kGetFileParams[] = {
//       runtime::Path<&GetFileParams::FileID>("fileId"),
//       runtime::Path<&GetFileParams::PackageID>("packageId")};
//   inline constexpr runtime::OperationInfo kGetFile{"getFile", "GET",
//       "/v1/packages/{packageId}/files/{fileId}", kGetFileParams};
//   using GetFileOK = runtime::Answer<kGetFile, 200, client::records::File>;
//   using GetFileDefault = runtime::Default<kGetFile>;

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "client/core/runtime/auth.h"
#include "client/records/error.h"
#include "net/transport/client.h"
#include "pkg/base/context.h"
#include "pkg/base/failure.h"
#include "pkg/base/time_source.h"
#include "pkg/errors/error.h"
#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::jsonmodel {
class Formats;
}

namespace vusk::client::runtime {

inline constexpr base::Duration kDefaultTimeout = std::chrono::seconds(30);

// The most of an answer's body a service client reads: generous for the clients that list,
// small for the rest (records and error answers). Past it the call fails with
// kCodeAnswerTooLarge, before the body is decoded.
inline constexpr size_t kRecordAnswerLimit = size_t{2} << 20;
inline constexpr size_t kListingAnswerLimit = size_t{32} << 20;
// How long an answer's body may take once its head has come.
inline constexpr base::Duration kAnswerBodyTime = std::chrono::seconds(120);
// A backend error message is kept to this many bytes, as it ends up in the agent's own errors.
inline constexpr size_t kErrorMessagePrefix = 1024;

// How a parameter is held and when it is written.
enum class ParamKind : uint8_t {
  kPath,          // std::string: always, as one escaped path segment (also when empty)
  kHeader,        // std::optional<std::string>: when present, also when empty
  kQuery,         // std::string: when not empty
  kQueryOpt,      // std::optional<std::string>: when present and not empty
  kQueryInt,      // int64_t: always, in decimal
  kQueryIntOpt,   // std::optional<int64_t>: when present, in decimal
  kQueryBoolOpt,  // std::optional<bool>: when present, "true" or "false"
  kQueryTimeOpt,  // std::optional<base::Time>: when present, RFC 3339 with milliseconds, own offset
  kQueryList,     // std::optional<std::vector<std::string>>: when present, items joined with ","
                  // (an empty list adds nothing)
  kBody,          // any value the record runtime knows: always (an unset one in its empty form)
  kBodyOpt,       // std::optional<T>: when present; otherwise the request has no body
};

// One declared parameter: its kind, wire name and where the record holds it.
struct ParamDecl {
  ParamKind kind;
  std::string_view name;
  const void* (*get)(const void* record);           // kBodyOpt: the value inside, null when absent
  const jsonmodel::detail::Codec* codec = nullptr;  // bodies: the sent value's codec
  const void* (*empty)() = nullptr;                 // kBody: the empty form
};

// What never changes about an operation. Every operation produces and consumes JSON and may use
// "http" and "https".
struct OperationInfo {
  std::string_view id;                     // "deletePackageLink"
  std::string_view method;                 // "DELETE"
  std::string_view path;                   // "/v1/packages/{packageId}/links/{linkId}"
  std::span<const ParamDecl> params = {};  // in the order they are written
  bool secured = true;                     // takes a credential
  std::string_view answer_name = {};       // success texts' name when it is not the id
};

namespace detail {

template <auto M>
struct MemberOf;
template <class R, class T, T R::*M>
struct MemberOf<M> {
  using Type = T;
  static const void* Get(const void* record) { return &(static_cast<const R*>(record)->*M); }
  // For an optional body: the value inside, or null when absent.
  static const void* GetPresent(const void* record) {
    const auto& m = static_cast<const R*>(record)->*M;
    return m ? &*m : nullptr;
  }
};

// The empty form of an always-sent body, for a call without a parameter record.
template <class T>
const void* EmptyOf() {
  static const T kEmpty{};
  return &kEmpty;
}

template <class T>
constexpr ParamKind QueryKindOf() {
  if constexpr (std::is_same_v<T, std::string>)
    return ParamKind::kQuery;
  else if constexpr (std::is_same_v<T, std::optional<std::string>>)
    return ParamKind::kQueryOpt;
  else if constexpr (std::is_same_v<T, int64_t>)
    return ParamKind::kQueryInt;
  else if constexpr (std::is_same_v<T, std::optional<int64_t>>)
    return ParamKind::kQueryIntOpt;
  else if constexpr (std::is_same_v<T, std::optional<bool>>)
    return ParamKind::kQueryBoolOpt;
  else if constexpr (std::is_same_v<T, std::optional<base::Time>>)
    return ParamKind::kQueryTimeOpt;
  else {
    static_assert(std::is_same_v<T, std::optional<std::vector<std::string>>>, "not a query parameter type");
    return ParamKind::kQueryList;
  }
}

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

}  // namespace detail

template <auto M>
constexpr ParamDecl Path(std::string_view name) {
  using M_ = detail::MemberOf<M>;
  static_assert(std::is_same_v<typename M_::Type, std::string>, "a path parameter is text");
  return {ParamKind::kPath, name, &M_::Get};
}

template <auto M>
constexpr ParamDecl Header(std::string_view name) {
  using M_ = detail::MemberOf<M>;
  static_assert(std::is_same_v<typename M_::Type, std::optional<std::string>>,
                "a header parameter is optional text");
  return {ParamKind::kHeader, name, &M_::Get};
}

// The kind follows the member's type (see ParamKind).
template <auto M>
constexpr ParamDecl Query(std::string_view name) {
  using M_ = detail::MemberOf<M>;
  return {detail::QueryKindOf<typename M_::Type>(), name, &M_::Get};
}

// A std::optional member is sent only when present; any other member always.
template <auto M>
constexpr ParamDecl Body(std::string_view name) {
  using M_ = detail::MemberOf<M>;
  using T = typename M_::Type;
  if constexpr (detail::kIsOptional<T>) {
    return {ParamKind::kBodyOpt, name, &M_::GetPresent,
            &jsonmodel::detail::CodecFor<typename T::value_type>::value};
  } else {
    return {ParamKind::kBody, name, &M_::Get, &jsonmodel::detail::CodecFor<T>::value, &detail::EmptyOf<T>};
  }
}

// The outgoing request as a parameter record writes it. A later set of a name replaces the earlier.
class CloudRequest {
 public:
  void SetTimeout(base::Duration d) { timeout_ = d; }
  void SetHeaderParam(std::string_view name, std::vector<std::string> values);
  void SetQueryParam(std::string name, std::vector<std::string> values) {
    query_[std::move(name)] = std::move(values);
  }
  void SetPathParam(std::string name, std::string value) { path_[std::move(name)] = std::move(value); }
  // The body as JSON (compact, < > & as they are, a line feed at the end).
  void SetBody(const jsonmodel::detail::Codec& codec, const void* value);
  template <class T>
  void SetBody(const T& value) {
    SetBody(jsonmodel::detail::CodecFor<T>::value, &value);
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

// Writes the declared parameters of `record` (an operation's parameter record) in table order;
// a null record has every parameter absent or empty.
base::FailurePtr WriteParams(std::span<const ParamDecl> params, const void* record, CloudRequest& r);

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
    // An empty body reads as an empty record whatever its media type, so an empty error answer
    // keeps its status.
    if (body.empty()) return jsonmodel::ErrEndOfInput();
    if (!IsJSON()) return NotARecord();
    return jsonmodel::Decode(body, out);
  }
  // Into a fresh value in place (left half-filled on failure).
  base::FailurePtr DecodeFresh(std::string_view body, const jsonmodel::detail::Codec& codec,
                               void* fresh) const;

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
  std::function<base::FailurePtr(CloudRequest&)> params;  // the record's parameter writer
  // Gives the answer to the operation's reader: null for a success it has kept, else the failure.
  std::function<base::FailurePtr(const CloudResponse&, const Decoder&)> reader;
  std::optional<AuthHeaderWriter> auth;
  std::optional<base::Context> context;
  transport::ClientPtr client;
  // The most of a body that is read, and whether the answer of a status reads its body at all
  // (null: every answer does).
  size_t answer_limit = kRecordAnswerLimit;
  std::function<bool(int status)> reads_body;
};

using ClientOption = std::function<void(CloudOperation&)>;
using Options = std::vector<ClientOption>;

// A backend endpoint: host (with ":port" where needed), path prefix, schemes it may use.
struct TransportConfig {
  std::string Host;
  std::string BasePath;
  std::vector<std::string> Schemes;
};

// How a backend call ended: its answer's status class (a 2xx whose answer cannot be read is
// kInvalid), no answer (kNetwork, the call's own time-out included), the caller gone
// (kCancelled), or a request that could not be written (kInvalid).
enum class CallOutcome : uint8_t { kOK, kHTTP4xx, kHTTP5xx, kHTTPOther, kNetwork, kCancelled, kInvalid };
inline constexpr size_t kCallOutcomes = 7;
// "ok", "http_4xx", "http_5xx", "http_other", "network", "cancelled", "invalid".
std::string_view OutcomeName(CallOutcome o);

// Calls per operation and outcome, counted without a lock: each operation's declaration claims a
// slot of a fixed table once, and a call adds to one relaxed counter of it.
class CallCounts {
 public:
  void Count(const OperationInfo& op, CallOutcome outcome);
  struct Row {
    std::string_view operation;
    CallOutcome outcome;
    uint64_t calls;
  };
  // The counts that are not 0, by operation id, then outcome.
  std::vector<Row> Read() const;

  // What every CloudTransport counts into.
  static CallCounts& Process();

 private:
  // Well above the operations the backend has; were it ever full, further ones are not counted.
  static constexpr size_t kSlots = 512;
  struct Slot {
    std::atomic<const OperationInfo*> op = nullptr;
    std::array<std::atomic<uint64_t>, kCallOutcomes> calls{};
  };
  std::array<Slot, kSlots> slots_{};
};

// Builds, sends and hands over the answer of every operation. Immutable once made; its own
// HTTP client (for operations that name none) is made on first use.
class CloudTransport {
 public:
  // clock times the answers' bodies (null: the machine's).
  explicit CloudTransport(TransportConfig config, base::TimeSourcePtr clock = nullptr);
  // Counted in CallCounts::Process() by the operation's id and how it ended.
  base::FailurePtr Submit(CloudOperation& op) const;

  const std::string& Host() const { return host_; }
  const std::string& BasePath() const { return base_path_; }
  const std::vector<std::string>& Schemes() const { return schemes_; }

 private:
  transport::ClientPtr DefaultClient() const;
  base::FailurePtr Send(CloudOperation& op, CallOutcome& outcome) const;
  std::string host_;
  std::string base_path_;
  std::vector<std::string> schemes_;
  base::TimeSourcePtr clock_;
  mutable std::once_flag client_once_;
  mutable transport::ClientPtr client_;
};

using CloudTransportPtr = std::shared_ptr<const CloudTransport>;

// The shell every service's Client shares: the transport, the format registry (null: the
// default one) and the most of an answer's body it reads.
class ServiceClient {
 public:
  ServiceClient(CloudTransportPtr transport, const jsonmodel::Formats* formats,
                size_t answer_limit = kRecordAnswerLimit);
  const jsonmodel::Formats* Formats() const { return formats_; }
  const CloudTransportPtr& Transport() const { return transport_; }
  size_t AnswerLimit() const { return answer_limit_; }

 protected:
  void ReplaceTransport(CloudTransportPtr transport) { transport_ = std::move(transport); }

 private:
  CloudTransportPtr transport_;
  const jsonmodel::Formats* formats_;
  size_t answer_limit_;
};

// What every parameter record holds besides its parameters. Context and HTTPClient are the
// caller's; with a context, the call is bounded by it alone and the time-out does not apply.
struct Params {
  base::Duration timeout = kDefaultTimeout;
  std::optional<base::Context> Context;
  transport::ClientPtr HTTPClient;
};

// The address of an operation for a caller that sends the request itself, through its own work
// managers, throttles and retries (the engines): `base` (scheme and host), the declared path with
// the record's path parameters (each one escaped segment; "." and ".." refused) and its query
// parameters in the order the table declares them. Headers and body are the caller's. A refused
// address fails with kCodeRequestNotBuilt.
errors::Result<std::string> OperationURL(std::string_view base, const OperationInfo& op, const void* record);
template <class P>
errors::Result<std::string> OperationURL(std::string_view base, const OperationInfo& op, const P& params) {
  static_assert(std::is_base_of_v<Params, P>, "an operation's parameter record");
  return OperationURL(base, op, static_cast<const void*>(&params));
}

// "OK" for 200, "NoContent" for 204, ...
std::string_view SuffixOf(int code);

// The part every answer shares: its code and what it says of it.
class AnswerBase {
 public:
  AnswerBase(const OperationInfo& op, int code) : op_(&op), code_(code) {}
  virtual ~AnswerBase() = default;
  int Code() const { return code_; }
  bool IsSuccess() const { return code_ / 100 == 2; }
  bool IsRedirect() const { return code_ / 100 == 3; }
  bool IsClientError() const { return code_ / 100 == 4; }
  bool IsServerError() const { return code_ / 100 == 5; }
  bool IsCode(int code) const { return code == code_; }
  const OperationInfo& Operation() const { return *op_; }
  // Fills the answer from the response; the body is read only by answers with a payload.
  virtual base::FailurePtr ReadResponse(const CloudResponse&, const Decoder&) { return nullptr; }
  // "[DELETE /v1/...][204] deletePackageLinkNoContent " for an answer without a payload.
  virtual std::string Error() const { return Head(SuffixOf(code_)); }
  std::string String() const { return Error(); }

 protected:
  // "[DELETE /v1/...][204] deletePackageLinkNoContent " (without a payload).
  std::string Head(std::string_view suffix) const;

 private:
  const OperationInfo* op_;
  int code_;
};

namespace detail {
template <class P>
struct PayloadOf {
  using type = std::shared_ptr<P>;  // a record: a fresh one, filled from the body
  using target = P;
  static type Fresh() { return std::shared_ptr<P>(new P()); }
  static P& Target(const type& p) { return *p; }
};
template <class E>
struct PayloadOf<std::vector<E>> {
  using type = std::optional<std::vector<E>>;  // a list: absent for an empty body
  using target = type;
  static type Fresh() { return std::nullopt; }
  static type& Target(type& p) { return p; }
  static const type& Target(const type& p) { return p; }
};
}  // namespace detail

// An answer with a payload: the body is decoded into it, and its text shows the payload's JSON.
class PayloadAnswer : public AnswerBase {
 public:
  PayloadAnswer(const OperationInfo& op, int code, const jsonmodel::detail::Codec& codec)
      : AnswerBase(op, code), codec_(&codec) {}
  base::FailurePtr ReadResponse(const CloudResponse& r, const Decoder& d) override;
  std::string Error() const override;

 private:
  virtual void* Target() = 0;
  virtual const void* Target() const = 0;
  const jsonmodel::detail::Codec* codec_;
};

// A declared answer of code C with a Payload: a record, or a list (std::vector<std::optional<R>>),
// or none (P = void; the body is then not read). Reading and the text are the base's, over the
// payload's codec.
template <const OperationInfo& Op, int C, class P = void>
class Answer : public PayloadAnswer {
 public:
  static constexpr int kCode = C;
  using PayloadType = typename detail::PayloadOf<P>::type;
  Answer()
      : PayloadAnswer(Op, C, jsonmodel::detail::CodecFor<typename detail::PayloadOf<P>::target>::value) {}
  PayloadType Payload = detail::PayloadOf<P>::Fresh();
  const PayloadType& GetPayload() const { return Payload; }

 private:
  void* Target() override { return &detail::PayloadOf<P>::Target(Payload); }
  const void* Target() const override { return &detail::PayloadOf<P>::Target(Payload); }
};

template <const OperationInfo& Op, int C>
class Answer<Op, C, void> : public AnswerBase {
 public:
  static constexpr int kCode = C;
  Answer() : AnswerBase(Op, C) {}
};

// The declared 302 of an operation: the "Location" it names. It is the call's failure, never its
// result; the body is not read.
template <const OperationInfo& Op>
class Found final : public base::Failure, public AnswerBase {
 public:
  static constexpr int kCode = 302;
  Found() : AnswerBase(Op, 302) {}
  std::string Location;
  base::FailurePtr ReadResponse(const CloudResponse& r, const Decoder&) override {
    Location = r.GetHeader("Location");
    return nullptr;
  }
  std::string Message() const override { return Error(); }
};

// Any answer an operation does not declare: the status and the backend's error body. It is the
// failure of the call; Default<Op> names the operation's own kind.
class DefaultError : public base::Failure, public AnswerBase {
 public:
  DefaultError(const OperationInfo& op, int code, client::records::CloudError&& payload);
  const client::records::CloudError& GetPayload() const { return payload_; }
  // "[DELETE /v1/...][404] deletePackageLink default  &{Code:<nil> Errors:[] Message:0x...}"
  std::string Message() const override;
  std::string Error() const override { return Message(); }

 private:
  client::records::CloudError payload_;
};

template <const OperationInfo& Op>
class Default final : public DefaultError {
 public:
  explicit Default(int code) : DefaultError(Op, code, {}) {}
  Default(int code, client::records::CloudError&& payload) : DefaultError(Op, code, std::move(payload)) {}
};

// For the few operations that declare no default answer: every undeclared code is a CloudAPIError.
struct NoDefault {};

// An answer the operation cannot type: "%s (status %d): %s" with the text, the code and the
// answer's JSON form ({"Payload": <CloudError>} for a default, {} for a raw answer).
class CloudAPIError final : public base::Failure {
 public:
  CloudAPIError(std::string operation, std::shared_ptr<const DefaultError> response, int code)
      : operation_(std::move(operation)), response_(std::move(response)), code_(code) {}
  std::string Message() const override;
  int Code() const { return code_; }
  const std::string& Operation() const { return operation_; }
  const std::shared_ptr<const DefaultError>& Response() const { return response_; }

 private:
  std::string operation_;
  std::shared_ptr<const DefaultError> response_;  // null for a raw answer
  int code_;
};

inline constexpr std::string_view kUnexpectedSuccess =
    "unexpected success response: content available as default response in error";
inline constexpr std::string_view kUnmatchedStatus =
    "response status code does not match any response statuses defined for this endpoint in the swagger spec";

// The outcome of a call: the success answer or the failure, never both.
template <class T>
struct CallResult {
  std::shared_ptr<const T> value;
  base::FailurePtr err;
};

// The outcome of an operation with two success answers: at most one of the three is set.
template <class A, class B>
struct CallResult2 {
  std::shared_ptr<const A> first;
  std::shared_ptr<const B> second;
  base::FailurePtr err;
};

namespace detail {

using MakeAnswer = std::shared_ptr<AnswerBase> (*)();
using MakeDefault = std::shared_ptr<DefaultError> (*)(int, client::records::CloudError&&);

// Plain new rather than make_shared: the answers' constructors stay out of line of the control block.
template <class A>
std::shared_ptr<AnswerBase> Make() {
  return std::shared_ptr<AnswerBase>(new A());
}
template <class D>
std::shared_ptr<DefaultError> MakeDefaultOf(int code, client::records::CloudError&& payload) {
  return std::shared_ptr<DefaultError>(new D(code, std::move(payload)));
}
template <class D>
constexpr MakeDefault DefaultMaker() {
  if constexpr (std::is_same_v<D, NoDefault>)
    return nullptr;
  else
    return &MakeDefaultOf<D>;
}

struct AnswerSlot {
  int code;
  MakeAnswer make;
  bool reads_body;  // only answers with a payload read the body
};
template <class A>
constexpr AnswerSlot SlotOf() {
  return {A::kCode, &Make<A>, std::is_base_of_v<PayloadAnswer, A>};
}

// Everything of a call but the types: writes, submits, reads. The answer is a success answer
// kept by the reader; a Found or a default comes back as the failure.
struct Outcome {
  std::shared_ptr<const AnswerBase> answer;
  base::FailurePtr err;
};
// params and record are the same record (null: a fresh one).
Outcome Run(const CloudTransport& transport, size_t answer_limit, const OperationInfo& info,
            const Params* params, const void* record, const AuthHeaderWriter* auth,
            const std::vector<ClientOption>& options, std::span<const AnswerSlot> answers,
            MakeDefault make_default);
// The outcome's answer when it has this code (it is then moved out), else null.
std::shared_ptr<const AnswerBase> Take(Outcome& o, int code);

}  // namespace detail

// The one operation method: runs the operation with the record p (null: a fresh one, 30-second
// time-out, no context) and the credential (null: none) on the service client's transport,
// reading at most its answer limit. S is its success answer, More its other declared answers
// (a Found), D its default (or NoDefault).
template <class D, class S, class... More, class P>
CallResult<S> Call(const ServiceClient& client, const OperationInfo& info, const P* p,
                   const AuthHeaderWriter* auth, const std::vector<ClientOption>& options) {
  static constexpr detail::AnswerSlot kAnswers[] = {detail::SlotOf<S>(), detail::SlotOf<More>()...};
  detail::Outcome o = detail::Run(*client.Transport(), client.AnswerLimit(), info, p, p, auth, options,
                                  kAnswers, detail::DefaultMaker<D>());
  return {std::static_pointer_cast<const S>(detail::Take(o, S::kCode)), std::move(o.err)};
}

// The same for an operation with two success answers A and B.
template <class D, class A, class B, class P>
CallResult2<A, B> Call2(const ServiceClient& client, const OperationInfo& info, const P* p,
                        const AuthHeaderWriter* auth, const std::vector<ClientOption>& options) {
  static constexpr detail::AnswerSlot kAnswers[] = {detail::SlotOf<A>(), detail::SlotOf<B>()};
  detail::Outcome o = detail::Run(*client.Transport(), client.AnswerLimit(), info, p, p, auth, options,
                                  kAnswers, detail::DefaultMaker<D>());
  auto first = std::static_pointer_cast<const A>(detail::Take(o, A::kCode));
  return {std::move(first), std::static_pointer_cast<const B>(detail::Take(o, B::kCode)), std::move(o.err)};
}

// The checks of an inline body type, its failures named below `path`: the body parameter's name
// for a request body ("extras.size"), the operation id and answer suffix for an answer
// ("addFileCreated.storage_type").
errors::ErrorPtr ValidateInline(const jsonmodel::RecordInfo& info, const void* body,
                                const jsonmodel::Formats* formats, std::string_view path);
errors::ErrorPtr ContextValidateInline(const jsonmodel::RecordInfo& info, const void* body,
                                       const jsonmodel::CheckContext& ctx, const jsonmodel::Formats* formats,
                                       std::string_view path);

}  // namespace vusk::client::runtime

// Declares the record operations inside an inline body type (as VUSK_JSON_RECORD does), with its
// check failures named below `path` (see ValidateInline). Define Info() with VUSK_JSON_RECORD_DEFINE.
#define VUSK_CLOUD_INLINE_BODY(Type, path)                                                              \
  static const ::vusk::jsonmodel::RecordInfo& Info();                                                   \
  ::vusk::errors::ErrorPtr Validate(const ::vusk::jsonmodel::Formats* formats = nullptr) const {        \
    return ::vusk::client::runtime::ValidateInline(Info(), this, formats, path);                        \
  }                                                                                                     \
  ::vusk::errors::ErrorPtr ContextValidate(const ::vusk::jsonmodel::CheckContext& ctx = {},             \
                                           const ::vusk::jsonmodel::Formats* formats = nullptr) const { \
    return ::vusk::client::runtime::ContextValidateInline(Info(), this, ctx, formats, path);            \
  }                                                                                                     \
  ::vusk::errors::Result<std::string> MarshalBinary() const {                                           \
    return ::vusk::jsonmodel::MarshalBinary(this);                                                      \
  }                                                                                                     \
  ::vusk::errors::ErrorPtr UnmarshalBinary(std::string_view bytes) {                                    \
    return ::vusk::jsonmodel::UnmarshalBinary(bytes, *this);                                            \
  }
