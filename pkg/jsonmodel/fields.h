#pragma once

// Declaring a record's field table, in the record's .cpp:
//
//   constexpr std::string_view kKinds[] = {"file", "directory"};
//   constexpr jsonmodel::Field kFileFields[] = {
//       jsonmodel::F<&File::Completed>("completed", jsonmodel::Settable().ReadOnly()),
//       jsonmodel::F<&File::Kind>("kind", jsonmodel::Optional().Enum(kKinds)),
//       jsonmodel::F<&File::Name>("name", jsonmodel::Required()),
//   };
//   VUSK_JSON_RECORD_DEFINE(File, kFileFields)
//
// A list or map type of its own (a named JSON array or object) derives from its std::vector or
// std::map, has VUSK_JSON_CONTAINER(Type) inside and VUSK_JSON_CONTAINER_DEFINE(Type, rules) in its
// .cpp; the rules apply to the whole value (ReadOnly, entry rules such as MaxLength or Email).
//
// The table's order is the order keys are written and checks run. The macro refuses to compile
// unless the table names every member of the struct exactly once.

#include <boost/pfr/tuple_size.hpp>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::jsonmodel {

// The two rule sets of the system's records. They differ only where noted in the runtime:
// kBackend for the cloud backend's bodies, kLocal for the local API's (within one field, the
// format test runs after the length and enumeration tests).
enum class Policy : uint8_t { kBackend, kLocal };

struct Rules {
  enum Flag : uint16_t {
    kOmitEmpty = 1 << 0,  // left out when empty (an unset optional, "", 0, false, no entries)
    kRequired = 1 << 1,   // Validate: must not be empty
    kReadOnly = 1 << 2,   // ContextValidate: must be empty in an incoming request
    kEmail = 1 << 3,      // text (or list entries) must be a mail address; written with < > & escaped
    kUnique = 1 << 4,     // list: no two entries alike
    kRest = 1 << 5,       // std::map<std::string, Any>: every key that no field names exactly
    kPart = 1 << 6,       // the first part of a composed record: a record whose keys stand in this object
    kWhole = 1 << 7,      // the one field of a list or map type: the value is the whole JSON value
    kSkipEmpty = 1 << 8,  // map type (local API): empty entries are passed over, not required
    // The document only: every answer that holds the record sets the field, though the record
    // leaves it out when unset, so the answer's description requires it.
    kAlwaysSet = 1 << 9,
    // The document only: an answer of the record's status may also be a plain error (a backend's
    // refusal mapped to the same status), so the field is not required there.
    kNotAlwaysSet = 1 << 10,
  };

  uint16_t flags = 0;
  bool has_min = false;
  bool has_max = false;
  int64_t min = 0;
  int64_t max = 0;
  int32_t min_length = -1;  // in characters; for a list, of each entry
  int32_t max_length = -1;
  std::span<const std::string_view> allowed = {};  // enumeration; for a list, of each entry

  constexpr bool Has(Flag f) const { return (flags & f) != 0; }
  constexpr Rules With(Flag f) const {
    Rules r = *this;
    r.flags = static_cast<uint16_t>(r.flags | f);
    return r;
  }
  constexpr Rules ReadOnly() const { return With(kReadOnly); }
  constexpr Rules Email() const { return With(kEmail); }
  constexpr Rules Unique() const { return With(kUnique); }
  constexpr Rules Min(int64_t v) const {
    Rules r = *this;
    r.has_min = true;
    r.min = v;
    return r;
  }
  constexpr Rules Max(int64_t v) const {
    Rules r = *this;
    r.has_max = true;
    r.max = v;
    return r;
  }
  constexpr Rules MinLength(int32_t n) const {
    Rules r = *this;
    r.min_length = n;
    return r;
  }
  constexpr Rules MaxLength(int32_t n) const {
    Rules r = *this;
    r.max_length = n;
    return r;
  }
  constexpr Rules Enum(std::span<const std::string_view> values) const {
    Rules r = *this;
    r.allowed = values;
    return r;
  }
};

// The presence kinds. The member type carries the unset state: Settable and Required fields are
// std::optional (or a list that can be absent); Optional and Always fields may be plain values.
constexpr Rules Optional() { return Rules{.flags = Rules::kOmitEmpty}; }  // left out when empty
constexpr Rules Settable() { return Rules{.flags = Rules::kOmitEmpty}; }  // left out only when unset
constexpr Rules Required() { return Rules{.flags = Rules::kRequired}; }   // always written, null when unset
constexpr Rules Always() { return Rules{}; }                              // always written, null when absent
// The extra keys of an object, with their values; left out when there are none.
constexpr Rules Rest() { return Rules{.flags = Rules::kOmitEmpty | Rules::kRest}; }
// The first part of a composed record (a record member with the key ""): written, read and
// checked as if its fields were this record's own, ahead of them.
constexpr Rules Part() { return Rules{.flags = Rules::kPart}; }

struct Field {
  std::string_view key;
  Rules rules;
  const detail::Codec* codec;
  void* (*access)(void* record);  // the member inside a record
  uint64_t member_id;             // which member of which record, for Covers
  uint64_t owner_id;              // which record type the member belongs to, for Covers
};

struct RecordOptions {
  Policy policy = Policy::kBackend;
  bool escape_html = false;    // always write < > & escaped inside this record
  bool inline_schema = false;  // described in place where it is used, not as a definition of its own
};

struct RecordInfo {
  std::string_view name;
  const Field* fields;
  size_t count;
  RecordOptions options;
};

namespace detail {

// Identities for the compile-time check, from the names the compiler gives the instantiations.
// (Comparing addresses of functions or objects is not a constant expression in every build.)
constexpr uint64_t Hash(std::string_view s) {
  uint64_t h = 14695981039346656037ull;
  for (char c : s) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}
template <auto M>
constexpr uint64_t MemberId() {
  return Hash(__PRETTY_FUNCTION__);
}
template <class R>
constexpr uint64_t TypeId() {
  return Hash(__PRETTY_FUNCTION__);
}

template <auto M>
struct MemberOf;
template <class R, class T, T R::*M>
struct MemberOf<M> {
  using Record = R;
  using Type = T;
  static void* Access(void* record) { return &(static_cast<R*>(record)->*M); }
};

// The standard container that a list or map type derives from.
template <class E>
std::vector<E> ContainerOf(const std::vector<E>&);
template <class K, class V>
std::map<K, V> ContainerOf(const std::map<K, V>&);

template <class T>
struct Whole {
  using Base = decltype(ContainerOf(std::declval<const T&>()));
  static void* Access(void* p) { return static_cast<Base*>(static_cast<T*>(p)); }
  static constexpr Field Make(Rules rules) {
    return Field{"", rules.With(Rules::kWhole), &CodecFor<Base>::value, &Access, 0, 0};
  }
};

}  // namespace detail

// One field of a table: the member, its JSON key and its rules.
template <auto M>
constexpr Field F(std::string_view key, Rules rules) {
  using Member = detail::MemberOf<M>;
  return Field{key,
               rules,
               &detail::CodecFor<typename Member::Type>::value,
               &Member::Access,
               detail::MemberId<M>(),
               detail::TypeId<typename Member::Record>()};
}

// Whether the table names every member of R exactly once: as many fields as members, each a
// member of R, no member twice.
template <class R, size_t N>
constexpr bool Covers(const Field (&fields)[N]) {
  if (N != boost::pfr::tuple_size_v<R>) return false;
  for (size_t i = 0; i < N; ++i) {
    if (fields[i].owner_id != detail::TypeId<R>()) return false;
    for (size_t j = 0; j < i; ++j) {
      if (fields[i].member_id == fields[j].member_id) return false;
    }
  }
  return true;
}

}  // namespace vusk::jsonmodel

// Defines Type::Info() from a field table, after checking at compile time that the table covers
// the struct. Further arguments set RecordOptions: (T, kFields, .policy = jsonmodel::Policy::kLocal).
#define VUSK_JSON_RECORD_DEFINE(Type, Fields, ...)                                                       \
  static_assert(::vusk::jsonmodel::Covers<Type>(Fields),                                                 \
                "the field table of " #Type " must name each of its members exactly once");              \
  const ::vusk::jsonmodel::RecordInfo& Type::Info() {                                                    \
    static constexpr ::vusk::jsonmodel::RecordInfo kInfo{#Type, Fields, std::size(Fields),               \
                                                         ::vusk::jsonmodel::RecordOptions{__VA_ARGS__}}; \
    return kInfo;                                                                                        \
  }

// Defines Type::Info() of a list or map type: one field standing for the whole value, with `rules`.
#define VUSK_JSON_CONTAINER_DEFINE(Type, ContainerRules, ...)                                            \
  const ::vusk::jsonmodel::RecordInfo& Type::Info() {                                                    \
    static constexpr ::vusk::jsonmodel::Field kFields[] = {                                              \
        ::vusk::jsonmodel::detail::Whole<Type>::Make(ContainerRules)};                                   \
    static constexpr ::vusk::jsonmodel::RecordInfo kInfo{#Type, kFields, 1,                              \
                                                         ::vusk::jsonmodel::RecordOptions{__VA_ARGS__}}; \
    return kInfo;                                                                                        \
  }
