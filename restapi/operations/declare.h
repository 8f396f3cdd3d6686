#pragma once

// Declaring an operation of the local API: one row (id, method, path, tag, summary, parameter
// table, answers) from which the route table, the binder and the API document are all made.
//
//   struct FinalizeUploadParams {
//     const Request* HTTPRequest = nullptr;
//     std::string UploadID;
//   };
//   constexpr Param kFinalizeUploadParams[] = {Path<&FinalizeUploadParams::UploadID>("upload_id")};
//   VUSK_OPERATION(FinalizeUpload, {.id = "finalizeUpload", .method = "POST",
//                                   .path = "/uploads/{upload_id}/finalize", .tag = "uploads",
//                                   .summary = "...", .params = kFinalizeUploadParams,
//                                   .ok = Ref<models::OK>()})
//
// Parameters are listed in binding order: ascending byte order of their names. The parameter
// record's member types carry the kinds: std::string (path, required query or form value),
// std::optional<std::string | bool | int64_t | base::Time> (optional query, form or header value),
// and for a body std::optional<Record>, an inline Record held by value, a map type held by value,
// std::optional<List> or std::vector<std::string>.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "pkg/base/time.h"
#include "pkg/errors/error.h"
#include "pkg/jsonmodel/failure.h"
#include "pkg/jsonmodel/jsonmodel.h"
#include "restapi/operations/http.h"
#include "restapi/operations/responders.h"

namespace vusk::jsonmodel {
struct RecordInfo;
}

namespace vusk::restapi::operations {

class VuskAPI;
class RouteContext;

// Who passed the key check. It carries nothing: the check only decides whether a request passes.
struct Principal {};

// An operation's handler slot: it takes the bound parameters and the principal and answers.
template <class P>
using Handler = std::function<ResponderPtr(P params, const std::optional<Principal>& principal)>;

enum class In : uint8_t { kPath, kQuery, kHeader, kFormData, kBody };

// "path", "query", "header" or "body", as the document and failures name places; form values are
// sent in the query.
std::string_view InName(In in);

// How one body type is read and checked; made per member type by the templates below.
struct BodyCodec {
  // Reads `text` into the field, collecting failures into `failures`; the field is set only when
  // no failure has been collected at all (earlier parameters' included).
  void (*bind)(void* field, std::string_view text, std::string_view name, bool required,
               const jsonmodel::Formats* formats, std::vector<errors::ErrorPtr>& failures);
  // The body's schema in the API document.
  std::string (*schema)();
  // The body's record; null for a plain list of texts.
  const jsonmodel::RecordInfo* (*record)();
};

enum class ValueKind : uint8_t { kString, kOptString, kOptBool, kOptInt64, kOptTime, kBody };

struct Param {
  std::string_view name;  // as the API document names it
  In in;
  bool required;
  ValueKind kind;
  const BodyCodec* body;                           // bodies only
  void* (*access)(void* params);                   // the member inside the parameter record
  std::span<const std::string_view> allowed = {};  // the values it takes, when they are few
  bool comma_list = false;                         // a comma-separated list of the allowed values

  // The same parameter, documented with the values it takes (each piece of a comma list).
  constexpr Param OneOf(std::span<const std::string_view> values, bool commaList = false) const {
    Param p = *this;
    p.allowed = values;
    p.comma_list = commaList;
    return p;
  }
};

// The schema of an answer: a definition (records, lists and maps with a name), or a list of
// definitions declared in place.
struct Schema {
  const jsonmodel::RecordInfo& (*info)() = nullptr;
  std::string_view name = {};  // a definition without a record type (free-form values)
  bool array = false;
  bool empty() const { return info == nullptr && name.empty(); }
};

template <class T>
constexpr Schema Ref() {
  return Schema{.info = &T::Info};
}
template <class T>
constexpr Schema ArrayOf() {
  return Schema{.info = &T::Info, .array = true};
}
constexpr Schema Named(std::string_view definition) { return Schema{.name = definition}; }

// Body limits of the rows: a body of single values or settings, a record with a few lists, and a
// list of paths or ids (room for adding 100,000 files of long paths in one request).
inline constexpr size_t kSmallBody = size_t{64} << 10;
inline constexpr size_t kRecordBody = size_t{1} << 20;
inline constexpr size_t kListBody = size_t{256} << 20;

// One event of a streamed answer: its name and the definition of its data.
struct StreamEvent {
  std::string_view name;
  std::string_view definition;
};

struct Operation {
  std::string_view id;      // operationId
  std::string_view method;  // in capitals
  std::string_view path;    // under the base path, parameters in braces
  std::string_view tag;
  std::string_view summary;
  std::string_view description = {};  // more for readers of the document, when a summary is not enough
  std::span<const Param> params = {};
  Schema ok = {};              // the 200 answer
  Schema processed = {};       // a 203 answer, when there is one
  Schema forbidden = {};       // a 403 answer, when there is one
  bool consumes_json = false;  // declares "application/json" itself
  // The media type of a 200 answer that is text, not JSON (failures stay JSON).
  std::string_view produces = {};
  // A "text/event-stream" answer's events, documented with the answer.
  std::span<const StreamEvent> events = {};
  size_t max_body = kSmallBody;  // the most body bytes a request may carry
  // Answers from local state alone, never waiting on the network or a long disk test; such
  // requests are served apart from the ones that may wait.
  bool local = false;
  // Not local, but waits only on this machine (the store, a disk, a lock held across them): served
  // on the handler pool, so callers waiting on the backend can never take every thread it needs.
  bool disk = false;

  // Filled by VUSK_OPERATION from the operation's slot of VuskAPI.
  void (*set_default)(VuskAPI& api, const Operation& op) = nullptr;
  bool (*is_set)(const VuskAPI& api) = nullptr;
  HTTPHandler (*make_route)(const VuskAPI& api, const Operation& op,
                            const std::shared_ptr<RouteContext>& ctx) = nullptr;
};

// "operation <Op> has not yet been implemented" names the operation: its id, first letter in capitals.
std::string OperationName(std::string_view id);

// The parse failure of a body: "parsing <name> body from \"\" failed, because <reason>" (code 400).
errors::ErrorPtr BodyParseFailure(std::string_view name, const errors::ErrorPtr& reason);

namespace detail {

template <auto M>
struct MemberOf;
template <class R, class T, T R::*M>
struct MemberOf<M> {
  using Record = R;
  using Type = T;
  static void* Access(void* record) { return &(static_cast<R*>(record)->*M); }
};

// The value type of a body member: the record of an optional one, else the member type.
template <class T>
struct Unwrapped {
  using type = T;
};
template <class T>
struct Unwrapped<std::optional<T>> {
  using type = T;
};

template <class T>
concept Checked = requires(const T& v, const jsonmodel::Formats* f) {
  v.Validate(f);
  v.ContextValidate(jsonmodel::CheckContext{}, f);
};

// Reads one JSON value; blank text is the required failure of a required body and a parse
// failure otherwise.
template <class V>
bool ReadBody(std::string_view text, V& value, std::string_view name, bool required,
              std::vector<errors::ErrorPtr>& failures) {
  errors::ErrorPtr err =
      jsonmodel::detail::Decode(jsonmodel::detail::CodecFor<V>::value, &value, text, false);
  if (!err) return true;
  if (required && err == jsonmodel::ErrEndOfInput()) {
    failures.push_back(jsonmodel::RequiredFailure(name, "body"));
  } else {
    failures.push_back(BodyParseFailure(name, err));
  }
  return false;
}

std::string SchemaOfInfo(const jsonmodel::RecordInfo& info);
std::string StringListSchema();

template <class T>
struct BodyFor {
  using V = typename Unwrapped<T>::type;
  static void Bind(void* field, std::string_view text, std::string_view name, bool required,
                   const jsonmodel::Formats* formats, std::vector<errors::ErrorPtr>& failures) {
    V value{};
    if (!ReadBody(text, value, name, required, failures)) return;
    if constexpr (Checked<V>) {
      if (errors::ErrorPtr err = value.Validate(formats)) failures.push_back(err);
      if (errors::ErrorPtr err = value.ContextValidate(jsonmodel::CheckContext{.request = true}, formats)) {
        failures.push_back(err);
      }
    }
    if (!failures.empty()) return;
    *static_cast<T*>(field) = std::move(value);
  }
  static std::string Schema() {
    if constexpr (std::is_same_v<V, std::vector<std::string>>) {
      return StringListSchema();
    } else {
      return SchemaOfInfo(V::Info());
    }
  }
  static const jsonmodel::RecordInfo* Record() {
    if constexpr (std::is_same_v<V, std::vector<std::string>>) {
      return nullptr;
    } else {
      return &V::Info();
    }
  }
  static constexpr BodyCodec value{&Bind, &Schema, &Record};
};

template <class T>
constexpr ValueKind KindOf() {
  if constexpr (std::is_same_v<T, std::string>) {
    return ValueKind::kString;
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    return ValueKind::kOptString;
  } else if constexpr (std::is_same_v<T, std::optional<bool>>) {
    return ValueKind::kOptBool;
  } else if constexpr (std::is_same_v<T, std::optional<int64_t>>) {
    return ValueKind::kOptInt64;
  } else {
    static_assert(std::is_same_v<T, std::optional<base::Time>>, "no value kind for this member type");
    return ValueKind::kOptTime;
  }
}

template <auto M>
constexpr Param Value(std::string_view name, In in) {
  using T = typename MemberOf<M>::Type;
  constexpr ValueKind kind = KindOf<T>();
  return Param{name, in, kind == ValueKind::kString, kind, nullptr, &MemberOf<M>::Access, {}, false};
}

}  // namespace detail

// A path value: always a required text.
template <auto M>
constexpr Param Path(std::string_view name) {
  static_assert(std::is_same_v<typename detail::MemberOf<M>::Type, std::string>, "path values are texts");
  return detail::Value<M>(name, In::kPath);
}
// A query value; a std::string member makes it required.
template <auto M>
constexpr Param Query(std::string_view name) {
  return detail::Value<M>(name, In::kQuery);
}
template <auto M>
constexpr Param Form(std::string_view name) {
  return detail::Value<M>(name, In::kFormData);
}
template <auto M>
constexpr Param HeaderValue(std::string_view name) {
  return detail::Value<M>(name, In::kHeader);
}
// A body; a required body fails as missing when the request has none.
template <auto M>
constexpr Param Body(std::string_view name, bool required = false) {
  using T = typename detail::MemberOf<M>::Type;
  return Param{
      name, In::kBody, required, ValueKind::kBody, &detail::BodyFor<T>::value, &detail::MemberOf<M>::Access,
      {},   false};
}

// Whether a request has a body: a declared length above 0, or with no declared length any byte.
bool HasBody(const Request& req);

// Binds every parameter of the operation into the record at `params` (the request must be the
// one the router matched); the failures come back as one composite failure (code 422), a form
// that cannot be parsed as a failure of code 400 by itself.
errors::ErrorPtr BindRequest(const Operation& op, const Request& req, void* params,
                             const jsonmodel::Formats* formats);

// Serves one matched request: key check, media types, binding through `bind_and_handle`, then the
// answer. Defined by the runtime.
void ServeRoute(
    RouteContext& ctx, const Operation& op, const Request& req, Response& w,
    const std::function<ResponderPtr(const std::optional<Principal>&, errors::ErrorPtr&)>& bind_and_handle);

namespace detail {

template <class P, Handler<P> VuskAPI::*Slot>
struct Thunks {
  static void SetDefault(VuskAPI& api, const Operation& op) {
    api.*Slot = [name = OperationName(op.id)](P, const std::optional<Principal>&) {
      return NotImplemented(name);
    };
  }
  static bool IsSet(const VuskAPI& api) { return static_cast<bool>(api.*Slot); }
  static HTTPHandler MakeRoute(const VuskAPI& api, const Operation& op,
                               const std::shared_ptr<RouteContext>& ctx) {
    return [ctx, &op, handler = api.*Slot](const Request& req, Response& w) {
      req.operation = op.id;
      ServeRoute(*ctx, op, req, w,
                 [&](const std::optional<Principal>& principal, errors::ErrorPtr& bind_err) -> ResponderPtr {
                   P params{};
                   params.HTTPRequest = &req;
                   bind_err = BindRequest(op, req, &params, nullptr);
                   if (bind_err || !handler) return nullptr;
                   return handler(std::move(params), principal);
                 });
    };
  }
};

template <class P, Handler<P> VuskAPI::*Slot>
constexpr Operation WithSlot(Operation op) {
  op.set_default = &Thunks<P, Slot>::SetDefault;
  op.is_set = &Thunks<P, Slot>::IsSet;
  op.make_route = &Thunks<P, Slot>::MakeRoute;
  return op;
}

}  // namespace detail

}  // namespace vusk::restapi::operations

// Defines k<Name>Operation, the row of operation <Name> bound to its slot <Name>Handler; in a .cpp
// that includes restapi/operations/vusk_api.h.
#define VUSK_OPERATION(Name, ...)                                                                          \
  constexpr ::vusk::restapi::operations::Operation k##Name##Operation =                                    \
      ::vusk::restapi::operations::detail::WithSlot<Name##Params,                                          \
                                                    &::vusk::restapi::operations::VuskAPI::Name##Handler>( \
          ::vusk::restapi::operations::Operation __VA_ARGS__);
