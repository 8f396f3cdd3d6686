#pragma once

// The record runtime: what a record's header needs. A record is a plain aggregate struct whose
// members are of the types below, with VUSK_JSON_RECORD(Type) inside it; its field table lives in
// the record's .cpp (see fields.h). One generic writer, reader and checker serve every record, so
// this header carries no JSON library and only tiny templates.
//
// Member types and what they stand for:
//   std::string, bool, int64_t, int32_t, uint32_t, double, float   plain values (empty = "", false, 0)
//   base::Time                     a date-time; the zero time is its empty value
//   Bytes                          bytes, written as standard base64 text
//   Any                            any JSON value, unset by default
//   std::optional<T>               a value with an unset state (settable, required)
//   std::vector<T>                 a list whose empty and absent forms are one
//   std::optional<std::vector<T>>  a list with an absent state (null) apart from the empty list
//   std::map<std::string, T>       a map, written in ascending byte order of its keys
//   R (a record)                   a nested record held by value; std::optional<R> when it can be absent

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/base/time.h"
#include "pkg/errors/error.h"

namespace vusk::jsonmodel {

struct RecordInfo;  // name, field table and options of a record (fields.h)
class Formats;      // registry of named text formats (failure.h); null means the default one

using Bytes = std::vector<uint8_t>;

// Any JSON value, kept as its compact text with the keys of every object in ascending byte order
// and every number as a double. Default-constructed it is unset, which is written as null.
class Any {
 public:
  Any() = default;
  // The value of a JSON text; a text that is not one JSON value fails.
  static errors::Result<Any> Parse(std::string_view json);
  bool IsUnset() const { return text_.empty(); }
  // The compact JSON text; empty when unset.
  const std::string& Text() const { return text_; }
  bool operator==(const Any&) const = default;

 private:
  friend struct AnyAccess;
  std::string text_;
};

// What ContextValidate is told about the operation: an incoming request enables the read-only rule.
struct CheckContext {
  bool request = false;
};

// How a record or value is written.
struct WriteOptions {
  bool escape_html = false;  // write <, > and & inside texts as \u003c, \u003e, \u0026
  bool newline = false;      // end the text with one line feed
};

namespace detail {

enum class Kind : uint8_t {
  kString,
  kBool,
  kInt64,
  kInt32,
  kUInt32,
  kDouble,
  kFloat,
  kTime,
  kBytes,
  kAny,
  kOptional,
  kList,
  kMap,
  kRecord,
};

// The type-erased description of one member type. Basic kinds need nothing but the kind; the
// containers carry a few thunks made by the small templates below.
struct Codec {
  Kind kind;
  const Codec* elem = nullptr;                  // optional, list, map: the element's codec
  const RecordInfo& (*info)() = nullptr;        // record
  bool (*has_value)(const void*) = nullptr;     // optional
  const void* (*value)(const void*) = nullptr;  // optional
  void* (*emplace)(void*) = nullptr;            // optional: a fresh value
  void (*reset)(void*) = nullptr;               // optional: unset; list, map: clear
  size_t (*size)(const void*) = nullptr;        // list, map
  const void* (*data)(const void*) = nullptr;   // list
  void* (*resize)(void*, size_t) = nullptr;     // list: n fresh entries, returns the first
  void* (*append)(void*) = nullptr;             // list: one fresh entry at the end, returns it
  size_t stride = 0;                            // list
  // map: calls fn(ctx, key, value) for each entry in key order
  void (*each)(const void*, void (*fn)(void*, const std::string&, const void*), void*) = nullptr;
  void* (*insert)(void*, const std::string&) = nullptr;  // map: a fresh value under the key
};

template <class T>
struct CodecFor;  // no codec: the member type is not one the runtime knows

template <class T>
concept Record = requires {
  { T::Info() } -> std::same_as<const RecordInfo&>;
};

template <>
struct CodecFor<std::string> {
  static constexpr Codec value{Kind::kString};
};
template <>
struct CodecFor<bool> {
  static constexpr Codec value{Kind::kBool};
};
template <>
struct CodecFor<int64_t> {
  static constexpr Codec value{Kind::kInt64};
};
template <>
struct CodecFor<int32_t> {
  static constexpr Codec value{Kind::kInt32};
};
template <>
struct CodecFor<uint32_t> {
  static constexpr Codec value{Kind::kUInt32};
};
template <>
struct CodecFor<double> {
  static constexpr Codec value{Kind::kDouble};
};
template <>
struct CodecFor<float> {
  static constexpr Codec value{Kind::kFloat};
};
template <>
struct CodecFor<base::Time> {
  static constexpr Codec value{Kind::kTime};
};
template <>
struct CodecFor<Bytes> {
  static constexpr Codec value{Kind::kBytes};
};
template <>
struct CodecFor<Any> {
  static constexpr Codec value{Kind::kAny};
};

template <Record R>
struct CodecFor<R> {
  static constexpr Codec value{.kind = Kind::kRecord, .info = &R::Info};
};

template <class T>
struct CodecFor<std::optional<T>> {
  using O = std::optional<T>;
  static bool Has(const void* p) { return static_cast<const O*>(p)->has_value(); }
  static const void* Value(const void* p) { return &**static_cast<const O*>(p); }
  static void* Emplace(void* p) { return &static_cast<O*>(p)->emplace(); }
  static void Reset(void* p) { static_cast<O*>(p)->reset(); }
  static constexpr Codec value{.kind = Kind::kOptional,
                               .elem = &CodecFor<T>::value,
                               .has_value = Has,
                               .value = Value,
                               .emplace = Emplace,
                               .reset = Reset};
};

template <class T>
struct CodecFor<std::vector<T>> {
  using V = std::vector<T>;
  static size_t Size(const void* p) { return static_cast<const V*>(p)->size(); }
  static const void* Data(const void* p) { return static_cast<const V*>(p)->data(); }
  static void* Resize(void* p, size_t n) {
    auto* v = static_cast<V*>(p);
    v->clear();
    v->resize(n);
    return v->data();
  }
  static void* Append(void* p) { return &static_cast<V*>(p)->emplace_back(); }
  static void Clear(void* p) { static_cast<V*>(p)->clear(); }
  static constexpr Codec value{.kind = Kind::kList,
                               .elem = &CodecFor<T>::value,
                               .reset = Clear,
                               .size = Size,
                               .data = Data,
                               .resize = Resize,
                               .append = Append,
                               .stride = sizeof(T)};
};

// A top-level list read entry by entry (DecodeEach): one held entry, handed on as the next one
// begins and, by DecodeEach, after the last. Only a whole answer's list, never a member.
template <class T>
struct EachEntry {
  std::function<void(T&)> each;
  T value{};
  bool held = false;  // value is a decoded entry not yet handed on
};

template <class T>
struct CodecFor<EachEntry<T>> {
  using E = EachEntry<T>;
  static void* Append(void* p) {
    auto* e = static_cast<E*>(p);
    if (e->held) e->each(e->value);
    e->value = T{};
    e->held = true;
    return &e->value;
  }
  static void Clear(void* p) { static_cast<E*>(p)->held = false; }
  static constexpr Codec value{.kind = Kind::kList,
                               .elem = &CodecFor<T>::value,
                               .reset = Clear,
                               .append = Append,
                               .stride = sizeof(T)};
};

template <class T>
struct CodecFor<std::map<std::string, T>> {
  using M = std::map<std::string, T>;
  static size_t Size(const void* p) { return static_cast<const M*>(p)->size(); }
  static void Each(const void* p, void (*fn)(void*, const std::string&, const void*), void* ctx) {
    for (const auto& [k, v] : *static_cast<const M*>(p)) fn(ctx, k, &v);
  }
  static void* Insert(void* p, const std::string& key) {
    T& slot = (*static_cast<M*>(p))[key];
    slot = T{};
    return &slot;
  }
  static void Clear(void* p) { static_cast<M*>(p)->clear(); }
  static constexpr Codec value{.kind = Kind::kMap,
                               .elem = &CodecFor<T>::value,
                               .reset = Clear,
                               .size = Size,
                               .each = Each,
                               .insert = Insert};
};

// The generic operations, implemented once in the runtime.
errors::Result<std::string> Encode(const Codec& codec, const void* value, const WriteOptions& options);
// Reads `text` into *out, which must hold a fresh value. strict: the text must be one JSON value and
// nothing else, and empty text fails; otherwise the first value counts and empty text gives
// ErrEndOfInput().
errors::ErrorPtr Decode(const Codec& codec, void* out, std::string_view text, bool strict);
// The same read, not strict, of a text given in pieces (see TextPieces).
errors::ErrorPtr Decode(const Codec& codec, void* out, const std::function<std::string_view()>& pieces);
errors::ErrorPtr Validate(const RecordInfo& info, const void* record, const Formats* formats);
errors::ErrorPtr ContextValidate(const RecordInfo& info, const void* record, const CheckContext& ctx,
                                 const Formats* formats);
errors::ErrorPtr ValidateEntries(const Codec& codec, const void* value, const Formats* formats,
                                 const CheckContext* ctx, bool empty_entry_fails);

}  // namespace detail

// Returned by Decode for an empty answer body (nothing but white space); the value is left fresh.
// Compared by identity.
const errors::ErrorPtr& ErrEndOfInput();

// The JSON text of any value the runtime knows (a record, a list of records, ...).
template <class T>
errors::Result<std::string> Encode(const T& value, const WriteOptions& options = {}) {
  return detail::Encode(detail::CodecFor<T>::value, &value, options);
}

// A request body: < > & as they are (e-mail fields excepted), ending with a line feed.
template <class T>
errors::Result<std::string> EncodeBody(const T& value) {
  return Encode(value, WriteOptions{.newline = true});
}

// Reads an answer body into `out`: the first JSON value counts, whatever follows is ignored. On
// failure `out` is unchanged; an empty body gives ErrEndOfInput() and a fresh value.
template <class T>
errors::ErrorPtr Decode(std::string_view body, T& out) {
  T fresh{};
  errors::ErrorPtr err = detail::Decode(detail::CodecFor<T>::value, &fresh, body, false);
  if (!err || err == ErrEndOfInput()) out = std::move(fresh);
  return err;
}

// Reads an answer body that is a list of T as Decode does, but hands each entry to each(T&) in
// order as it is read, so that the list is never whole in memory (the text still is). On a
// failure the entries before the failing one have been handed on; an empty body or null hands
// none.
template <class T, class F>
errors::ErrorPtr DecodeEach(std::string_view body, F&& each) {
  detail::EachEntry<T> entries{.each = each};
  errors::ErrorPtr err = detail::Decode(detail::CodecFor<detail::EachEntry<T>>::value, &entries, body, false);
  if (!err && entries.held) entries.each(entries.value);
  return err;
}

// A text given in pieces: each call gives the next one, valid until the call after it; an empty
// piece ends the text.
using TextPieces = std::function<std::string_view()>;

// DecodeEach of a text read in pieces as they come, so that neither the list nor its text is ever
// whole in memory: the same entries, order and failures as DecodeEach of the pieces joined. Reading
// stops at the end of the first JSON value; what follows is left unread.
template <class T, class F>
errors::ErrorPtr DecodeEach(const TextPieces& pieces, F&& each) {
  detail::EachEntry<T> entries{.each = each};
  errors::ErrorPtr err = detail::Decode(detail::CodecFor<detail::EachEntry<T>>::value, &entries, pieces);
  if (!err && entries.held) entries.each(entries.value);
  return err;
}

// The byte form: the JSON text with < > & escaped. An absent record gives no bytes.
template <class T>
errors::Result<std::string> MarshalBinary(const T* value) {
  if (value == nullptr) return std::string();
  return Encode(*value, WriteOptions{.escape_html = true});
}

// The checks of a list type or a map type (a named std::vector<std::optional<R>> or
// std::map<std::string, R>): each entry's own Validate in order (a map's in key order), absent
// entries passed over; the first failure, prefixed with the entry's index or key, is returned by
// itself. A map entry whose record is empty is passed over, or fails as required (named by its key)
// with empty_entry_fails.
template <class T>
errors::ErrorPtr ValidateEntries(const T& entries, const Formats* formats = nullptr,
                                 bool empty_entry_fails = false) {
  return detail::ValidateEntries(detail::CodecFor<T>::value, &entries, formats, nullptr, empty_entry_fails);
}

// The same walk with each entry's ContextValidate.
template <class T>
errors::ErrorPtr ContextValidateEntries(const T& entries, const CheckContext& ctx = {},
                                        const Formats* formats = nullptr) {
  return detail::ValidateEntries(detail::CodecFor<T>::value, &entries, formats, &ctx, false);
}

// Drops NUL bytes at both ends, then reads the rest as exactly one JSON value into a fresh value,
// which replaces `out` only on success.
template <class T>
errors::ErrorPtr UnmarshalBinary(std::string_view bytes, T& out) {
  while (!bytes.empty() && bytes.front() == '\0') bytes.remove_prefix(1);
  while (!bytes.empty() && bytes.back() == '\0') bytes.remove_suffix(1);
  T fresh{};
  errors::ErrorPtr err = detail::Decode(detail::CodecFor<T>::value, &fresh, bytes, true);
  if (!err) out = std::move(fresh);
  return err;
}

}  // namespace vusk::jsonmodel

// The checks of a record or of a list or map type, inside its struct.
#define VUSK_JSON_CHECKS()                                                                              \
  static const ::vusk::jsonmodel::RecordInfo& Info();                                                   \
  ::vusk::errors::ErrorPtr Validate(const ::vusk::jsonmodel::Formats* formats = nullptr) const {        \
    return ::vusk::jsonmodel::detail::Validate(Info(), this, formats);                                  \
  }                                                                                                     \
  ::vusk::errors::ErrorPtr ContextValidate(const ::vusk::jsonmodel::CheckContext& ctx = {},             \
                                           const ::vusk::jsonmodel::Formats* formats = nullptr) const { \
    return ::vusk::jsonmodel::detail::ContextValidate(Info(), this, ctx, formats);                      \
  }

// Declares the record operations inside a record struct; the field table and Info() are defined in
// the record's .cpp with VUSK_JSON_RECORD_DEFINE (fields.h).
#define VUSK_JSON_RECORD(Type)                                       \
  VUSK_JSON_CHECKS()                                                 \
  ::vusk::errors::Result<std::string> MarshalBinary() const {        \
    return ::vusk::jsonmodel::MarshalBinary(this);                   \
  }                                                                  \
  ::vusk::errors::ErrorPtr UnmarshalBinary(std::string_view bytes) { \
    return ::vusk::jsonmodel::UnmarshalBinary(bytes, *this);         \
  }

// Declares the checks inside a list or map type, a struct deriving from its std::vector or std::map
// (with `using vector::vector;` or `using map::map;`); Info() is defined in its .cpp with
// VUSK_JSON_CONTAINER_DEFINE (fields.h). Such a type is written and read as its JSON array or object.
#define VUSK_JSON_CONTAINER(Type) VUSK_JSON_CHECKS()
