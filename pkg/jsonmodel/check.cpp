// The schema check (Validate) and the read-only check (ContextValidate) of records.

#include <fmt/format.h>

#include <algorithm>

#include "pkg/jsonmodel/failure.h"
#include "pkg/jsonmodel/formats.h"
#include "pkg/jsonmodel/internal.h"

namespace vusk::jsonmodel {

namespace {

using detail::Codec;
using detail::Kind;
using errors::ErrorPtr;

constexpr std::string_view kBody = "body";

// An entry's name: the list's name, a point and the index; the index alone for a list type.
std::string Indexed(std::string_view name, size_t i) {
  return name.empty() ? std::to_string(i) : fmt::format("{}.{}", name, i);
}

// A map's entries in key order.
std::vector<std::pair<const std::string*, const void*>> EntriesOf(const Codec& c, const void* v) {
  std::vector<std::pair<const std::string*, const void*>> out;
  out.reserve(c.size(v));
  c.each(
      v,
      [](void* p, const std::string& key, const void* value) {
        static_cast<std::vector<std::pair<const std::string*, const void*>>*>(p)->emplace_back(&key, value);
      },
      &out);
  return out;
}

class Checker {
 public:
  Checker(const Formats* formats, const CheckContext* ctx)
      : formats_(formats != nullptr ? *formats : Formats::Default()), ctx_(ctx) {}

  ErrorPtr Record(const RecordInfo& info, const void* rec) {
    if (internal::IsWhole(info)) return Whole(info, rec);
    Policy policy = info.options.policy;
    std::vector<ErrorPtr> failures;
    for (size_t i = 0; i < info.count; ++i) {
      const Field& f = info.fields[i];
      const void* v = internal::Member(f, rec);
      ErrorPtr err;
      if (f.rules.Has(Rules::kPart)) {
        err = Record(f.codec->info(), v);  // the part's failures are gathered whole, unprefixed
      } else {
        err = ctx_ != nullptr ? ReadOnlyField(policy, f, v) : SchemaField(policy, f, v);
      }
      if (err) failures.push_back(std::move(err));
    }
    return CompositeOf(std::move(failures));
  }

  // The entries of a list type or a map type.
  ErrorPtr Entries(const Codec& c, const void* v, bool empty_entry_fails) {
    if (c.kind == Kind::kList) {
      const char* data = static_cast<const char*>(c.data(v));
      for (size_t i = 0, n = c.size(v); i < n; ++i) {
        const Codec* ec = c.elem;
        const void* e = internal::Unwrap(ec, data + i * c.stride);
        if (e == nullptr || ec->kind != Kind::kRecord) continue;
        if (ErrorPtr err = Record(ec->info(), e)) return Prefix(err, std::to_string(i));
      }
      return nullptr;
    }
    if (c.kind != Kind::kMap) return nullptr;
    struct Ctx {
      Checker* self;
      const Codec* elem;
      bool empty_fails;
      ErrorPtr err;
    } ctx{this, c.elem, empty_entry_fails, nullptr};
    c.each(
        v,
        [](void* p, const std::string& key, const void* value) {
          auto* x = static_cast<Ctx*>(p);
          if (x->err) return;
          const Codec* ec = x->elem;
          const void* e = internal::Unwrap(ec, value);
          bool empty = e == nullptr || internal::IsEmpty(*ec, e);
          if (empty && x->empty_fails && x->self->ctx_ == nullptr) {
            x->err = RequiredFailure(key, kBody);
            return;
          }
          if (e == nullptr || ec->kind != Kind::kRecord || (empty && !x->empty_fails)) return;
          x->err = Prefix(x->self->Record(ec->info(), e), key);
        },
        &ctx);
    return ctx.err;
  }

 private:
  // A list or map type gives its first failure by itself: a list's entries are named by their
  // index, a map's by their key.
  ErrorPtr Whole(const RecordInfo& info, const void* rec) {
    const Field& f = info.fields[0];
    Policy policy = info.options.policy;
    const void* v = internal::Member(f, rec);
    const Codec& c = *f.codec;
    if (ctx_ == nullptr) {
      return c.kind == Kind::kMap ? Map(policy, "", f.rules, c, v) : List(policy, "", f.rules, c, v);
    }
    if (c.kind == Kind::kList && f.rules.Has(Rules::kReadOnly) && ctx_->request && c.size(v) > 0) {
      return ReadOnlyFailure("", kBody, "");
    }
    return Nested(policy, "", c, v);
  }

  ErrorPtr SchemaField(Policy policy, const Field& f, const void* v) {
    if (f.rules.Has(Rules::kRest)) return nullptr;
    bool empty = internal::IsEmpty(*f.codec, v);
    if (empty) return f.rules.Has(Rules::kRequired) ? RequiredFailure(f.key, kBody) : nullptr;
    const Codec* c = f.codec;
    v = internal::Unwrap(c, v);
    return Value(policy, f.key, f.rules, *c, v);
  }

  // The tests of a set value, the first failing one ending them.
  ErrorPtr Value(Policy policy, std::string_view name, const Rules& rules, const Codec& c, const void* v) {
    switch (c.kind) {
      case Kind::kString:
        return Text(policy, name, rules, *static_cast<const std::string*>(v));
      case Kind::kTime: {
        std::string text = static_cast<const base::Time*>(v)->FormatMillis();
        if (!formats_.Validates("date-time", text)) return InvalidTypeFailure(name, kBody, "date-time", text);
        return nullptr;
      }
      case Kind::kInt64:
        return Bounds(name, rules, *static_cast<const int64_t*>(v));
      case Kind::kInt32:
        return Bounds(name, rules, *static_cast<const int32_t*>(v));
      case Kind::kUInt32:
        return Bounds(name, rules, *static_cast<const uint32_t*>(v));
      case Kind::kList:
        return List(policy, name, rules, c, v);
      case Kind::kMap:
        return Map(policy, name, rules, c, v);
      case Kind::kRecord:
        return Prefix(Record(c.info(), v), name);
      default:
        return nullptr;
    }
  }

  ErrorPtr Text(Policy policy, std::string_view name, const Rules& rules, const std::string& s) {
    auto format = [&]() -> ErrorPtr {
      if (rules.Has(Rules::kEmail) && !formats_.Validates("email", s)) {
        return InvalidTypeFailure(name, kBody, "email", s);
      }
      return nullptr;
    };
    // The backend tests the format first, the local API last.
    if (policy == Policy::kBackend) {
      if (ErrorPtr err = format()) return err;
    }
    if (rules.min_length >= 0 || rules.max_length >= 0) {
      size_t n = internal::CountRunes(s);
      if (rules.min_length >= 0 && n < static_cast<size_t>(rules.min_length)) {
        return TooShortFailure(name, kBody, rules.min_length, s);
      }
      if (rules.max_length >= 0 && n > static_cast<size_t>(rules.max_length)) {
        return TooLongFailure(name, kBody, rules.max_length, s);
      }
    }
    if (!rules.allowed.empty() &&
        std::find(rules.allowed.begin(), rules.allowed.end(), std::string_view(s)) == rules.allowed.end()) {
      return EnumFailure(name, kBody, s,
                         std::vector<std::string>(rules.allowed.begin(), rules.allowed.end()));
    }
    if (policy == Policy::kLocal) return format();
    return nullptr;
  }

  static ErrorPtr Bounds(std::string_view name, const Rules& rules, int64_t v) {
    if (rules.has_min && v < rules.min) return MinimumFailure(name, kBody, rules.min, v);
    if (rules.has_max && v > rules.max) return MaximumFailure(name, kBody, rules.max, v);
    return nullptr;
  }

  ErrorPtr List(Policy policy, std::string_view name, const Rules& rules, const Codec& c, const void* v) {
    const char* data = static_cast<const char*>(c.data(v));
    size_t n = c.size(v);
    if (rules.Has(Rules::kUnique)) {
      // Entries are alike when their JSON texts are.
      std::vector<std::string> texts;
      texts.reserve(n);
      for (size_t i = 0; i < n; ++i) {
        auto text = detail::Encode(*c.elem, data + i * c.stride, {});
        texts.push_back(text.ok() ? std::move(text.value) : fmt::format("#{}", i));
      }
      std::sort(texts.begin(), texts.end());
      if (std::adjacent_find(texts.begin(), texts.end()) != texts.end())
        return DuplicateItemsFailure(name, kBody);
    }
    Rules entry_rules = rules;
    entry_rules.flags = static_cast<uint16_t>(rules.flags & Rules::kEmail);
    for (size_t i = 0; i < n; ++i) {
      const Codec* ec = c.elem;
      const void* e = internal::Unwrap(ec, data + i * c.stride);
      if (e == nullptr) continue;  // absent entries are passed over
      if (ErrorPtr err = Value(policy, Indexed(name, i), entry_rules, *ec, e)) return err;
    }
    return nullptr;
  }

  // The records inside a map; the first failing entry ends the walk. The backend names an entry's
  // failures by the map's name and the key. The local API first requires each record entry (an
  // unset or all-empty entry fails, named by its key, unless the rules skip empty entries), and
  // names failures by the key, then the map's name.
  ErrorPtr Map(Policy policy, std::string_view name, const Rules& rules, const Codec& c, const void* v) {
    for (const auto& [key, value] : EntriesOf(c, v)) {
      const Codec* ec = c.elem;
      if (internal::BaseKind(ec) != Kind::kRecord) return nullptr;
      if (policy == Policy::kLocal && internal::IsEmpty(*ec, value)) {
        if (rules.Has(Rules::kSkipEmpty)) continue;
        return Prefix(RequiredFailure(*key, kBody), name);
      }
      const void* e = internal::Unwrap(ec, value);
      if (e == nullptr) continue;
      ErrorPtr err = policy == Policy::kLocal
                         ? Prefix(Prefix(Record(ec->info(), e), *key), name)
                         : Prefix(Record(ec->info(), e), fmt::format("{}.{}", name, *key));
      if (err) return err;
    }
    return nullptr;
  }

  // The local API exempts records, maps and free-form values from the read-only rule: only the
  // fields inside a record are tested.
  ErrorPtr ReadOnlyField(Policy policy, const Field& f, const void* v) {
    Kind base = internal::BaseKind(f.codec);
    bool exempt =
        policy == Policy::kLocal && (base == Kind::kRecord || base == Kind::kMap || base == Kind::kAny);
    if (f.rules.Has(Rules::kReadOnly) && ctx_->request && !exempt && !internal::IsEmpty(*f.codec, v)) {
      return ReadOnlyFailure(f.key, kBody, "");
    }
    const Codec* c = f.codec;
    v = internal::Unwrap(c, v);
    if (v == nullptr) return nullptr;
    return Nested(policy, f.key, *c, v);
  }

  // The read-only checks of the records inside a value.
  ErrorPtr Nested(Policy policy, std::string_view name, const Codec& c, const void* v) {
    if (c.kind == Kind::kRecord) return Prefix(Record(c.info(), v), name);
    if (c.kind == Kind::kList) {
      const char* data = static_cast<const char*>(c.data(v));
      for (size_t i = 0, n = c.size(v); i < n; ++i) {
        const Codec* ec = c.elem;
        const void* e = internal::Unwrap(ec, data + i * c.stride);
        if (e == nullptr) continue;
        if (ErrorPtr err = Nested(policy, Indexed(name, i), *ec, e)) return err;
      }
    }
    if (c.kind == Kind::kMap) {
      // The local API names an entry's failures by the map's name alone.
      for (const auto& [key, value] : EntriesOf(c, v)) {
        const Codec* ec = c.elem;
        const void* e = internal::Unwrap(ec, value);
        if (e == nullptr || ec->kind != Kind::kRecord) continue;
        std::string prefix = policy == Policy::kLocal ? std::string(name) : fmt::format("{}.{}", name, *key);
        if (ErrorPtr err = Prefix(Record(ec->info(), e), prefix)) return err;
      }
    }
    return nullptr;
  }

  const Formats& formats_;
  const CheckContext* ctx_;  // null in the schema check
};

}  // namespace

ErrorPtr detail::ValidateEntries(const Codec& codec, const void* value, const Formats* formats,
                                 const CheckContext* ctx, bool empty_entry_fails) {
  return Checker(formats, ctx).Entries(codec, value, empty_entry_fails);
}

ErrorPtr detail::Validate(const RecordInfo& info, const void* record, const Formats* formats) {
  return Checker(formats, nullptr).Record(info, record);
}

ErrorPtr detail::ContextValidate(const RecordInfo& info, const void* record, const CheckContext& ctx,
                                 const Formats* formats) {
  return Checker(formats, &ctx).Record(info, record);
}

}  // namespace vusk::jsonmodel
