// Writing values and records by their codecs.

#include <fmt/format.h>

#include <cmath>

#include "pkg/base/time.h"
#include "pkg/jsonmodel/failure.h"
#include "pkg/jsonmodel/internal.h"
#include "pkg/jsonmodel/writer.h"

namespace vusk::jsonmodel {

namespace internal {

// Tells whether a value equals its kind's zero, as Omittable needs it. An unset optional is empty,
// but one that holds 0 or an empty text is not, because only has_value is asked. A record is empty
// when all its fields are, so a record of a false bool and an empty list counts as empty, and so
// does one without fields.
bool IsEmpty(const detail::Codec& codec, const void* v) {
  using detail::Kind;
  switch (codec.kind) {
    case Kind::kString:
      return static_cast<const std::string*>(v)->empty();
    case Kind::kBool:
      return !*static_cast<const bool*>(v);
    case Kind::kInt64:
      return *static_cast<const int64_t*>(v) == 0;
    case Kind::kInt32:
      return *static_cast<const int32_t*>(v) == 0;
    case Kind::kUInt32:
      return *static_cast<const uint32_t*>(v) == 0;
    // Negative zero compares equal to 0 and is empty; NaN compares unequal to everything, so it
    // counts as set.
    case Kind::kDouble:
      return *static_cast<const double*>(v) == 0;
    case Kind::kFloat:
      return *static_cast<const float*>(v) == 0;
    case Kind::kTime:
      return static_cast<const base::Time*>(v)->IsZero();
    case Kind::kBytes:
      return static_cast<const Bytes*>(v)->empty();
    case Kind::kAny:
      return static_cast<const Any*>(v)->IsUnset();
    case Kind::kOptional:
      return !codec.has_value(v);
    case Kind::kList:
    case Kind::kMap:
      return codec.size(v) == 0;
    case Kind::kRecord: {
      const RecordInfo& info = codec.info();
      for (size_t i = 0; i < info.count; ++i) {
        const Field& f = info.fields[i];
        if (!IsEmpty(*f.codec, Member(f, v))) return false;
      }
      return true;
    }
  }
  return true;
}

}  // namespace internal

namespace {

using detail::Codec;
using detail::Kind;
using errors::ErrorPtr;

// Walks a value along its codec and appends the text to a Writer held by reference, which must
// outlive the encoder. The first failure ends the walk and leaves unfinished text behind, so the
// output is usable only when null comes back.
class Encoder {
 public:
  explicit Encoder(Writer& w) : w_(w) {}

  // The email flag passes down through optionals, list elements and map values to the strings
  // inside. A record drops it, since each of its fields brings its own rule.
  ErrorPtr Value(const Codec& c, const void* v, bool email) {
    switch (c.kind) {
      case Kind::kString:
        w_.String(*static_cast<const std::string*>(v), email || w_.escape_html());
        return nullptr;
      case Kind::kBool:
        w_.Bool(*static_cast<const bool*>(v));
        return nullptr;
      case Kind::kInt64:
        w_.Int(*static_cast<const int64_t*>(v));
        return nullptr;
      case Kind::kInt32:
        w_.Int(*static_cast<const int32_t*>(v));
        return nullptr;
      case Kind::kUInt32:
        w_.Uint(*static_cast<const uint32_t*>(v));
        return nullptr;
      case Kind::kDouble: {
        double d = *static_cast<const double*>(v);
        if (!w_.Double(d)) return Unsupported(d);
        return nullptr;
      }
      // Widened to double, 0.1f is 0.10000000149011612, so a float goes to the writer in its own
      // type.
      case Kind::kFloat: {
        float f = *static_cast<const float*>(v);
        if (!w_.Float(f)) return Unsupported(f);
        return nullptr;
      }
      case Kind::kTime:
        w_.String(static_cast<const base::Time*>(v)->FormatMillis());
        return nullptr;
      case Kind::kBytes: {
        const Bytes& b = *static_cast<const Bytes*>(v);
        w_.String(internal::Base64Encode(b));
        return nullptr;
      }
      case Kind::kAny: {
        const Any& a = *static_cast<const Any*>(v);
        // A key or comma may already stand before this value, so something must be written: null
        // takes the place of an unset one.
        if (a.IsUnset()) {
          w_.Null();
        } else {
          // Decoding stores finished JSON text here, built by AnyText; writing it as a string
          // would turn an object into a quoted text.
          w_.Raw(a.Text());
        }
        return nullptr;
      }
      case Kind::kOptional:
        if (!c.has_value(v)) {
          w_.Null();
          return nullptr;
        }
        return Value(*c.elem, c.value(v), email);
      case Kind::kList: {
        w_.BeginArray();
        // Elements are reached by address alone, c.stride bytes apart, so the list must lie in one
        // contiguous block. With size 0 the pointer is never read.
        const char* p = static_cast<const char*>(c.data(v));
        for (size_t i = 0, n = c.size(v); i < n; ++i, p += c.stride) {
          if (ErrorPtr err = Value(*c.elem, p, email)) return err;
        }
        w_.EndArray();
        return nullptr;
      }
      case Kind::kMap:
        w_.BeginObject();
        if (ErrorPtr err = Entries(c, v, email)) return err;
        w_.EndObject();
        return nullptr;
      case Kind::kRecord:
        return Record(c.info(), v);
    }
    return nullptr;
  }

  ErrorPtr Record(const RecordInfo& info, const void* rec) {
    // The setting is only ever turned on for a record and what lies beneath it; a nested record
    // without the option inherits it. The error is kept in err instead of returned at once, so
    // that the outer setting is restored on failure too.
    bool outer = w_.escape_html();
    if (info.options.escape_html) w_.set_escape_html(true);
    ErrorPtr err;
    // A whole record is written as its single field's value, without braces or key: one that wraps
    // a list gives [1,2], not an object around it.
    if (internal::IsWhole(info)) {
      const Field& f = info.fields[0];
      err = Value(*f.codec, internal::Member(f, rec), f.rules.Has(Rules::kEmail));
    } else {
      w_.BeginObject();
      err = Fields(info, rec);
      w_.EndObject();
    }
    w_.set_escape_html(outer);
    return err;
  }

 private:
  // The members of a record's object; a composed record's first part gives its own ahead.
  ErrorPtr Fields(const RecordInfo& info, const void* rec) {
    for (size_t i = 0; i < info.count; ++i) {
      const Field& f = info.fields[i];
      const void* v = internal::Member(f, rec);
      // The part's members join the object already open, so no key or braces are written for the
      // part itself.
      if (f.rules.Has(Rules::kPart)) {
        if (ErrorPtr err = Fields(f.codec->info(), v)) return err;
        continue;
      }
      // The extra keys are written beside the record's own, without a key for the map, which
      // mirrors how decoding gathers them.
      if (f.rules.Has(Rules::kRest)) {
        if (ErrorPtr err = Entries(*f.codec, v, false)) return err;
        continue;
      }
      // With the rule set, a plain int32 of 0 is left out, while an optional that holds 0 is
      // written.
      if (f.rules.Has(Rules::kOmitEmpty) && Omittable(*f.codec, v)) continue;
      w_.Key(f.key);
      if (ErrorPtr err = Value(*f.codec, v, f.rules.Has(Rules::kEmail))) return err;
    }
    return nullptr;
  }

  // A date-time and a record held by value are never left out; a list or map type is, when empty.
  static bool Omittable(const Codec& c, const void* v) {
    if (c.kind == Kind::kTime) return false;
    if (c.kind == Kind::kRecord && !internal::IsWhole(c.info())) return false;
    return internal::IsEmpty(c, v);
  }

  // Writes only the members; the caller opens and closes the object, which lets a map and a
  // record's extra keys share this code. The callback captures nothing, so its state travels as a
  // pointer to ctx, which must live until each returns.
  ErrorPtr Entries(const Codec& c, const void* v, bool email) {
    struct Ctx {
      Encoder* self;
      const Codec* elem;
      bool email;
      ErrorPtr err;
    } ctx{this, c.elem, email, nullptr};
    c.each(
        v,
        [](void* p, const std::string& key, const void* value) {
          auto* x = static_cast<Ctx*>(p);
          // The callback returns nothing and so cannot stop the walk; later entries are skipped to
          // keep the first error.
          if (x->err) return;
          x->self->w_.Key(key);
          x->err = x->self->Value(*x->elem, value, x->email);
        },
        &ctx);
    return ctx.err;
  }

  template <class F>
  static ErrorPtr Unsupported(F v) {
    // NaN must be tested first: it is not greater than 0 and would otherwise be named -Inf.
    std::string text = std::isnan(v) ? "NaN" : (v > 0 ? "+Inf" : "-Inf");
    return errors::New(fmt::format("json: unsupported value: {}", text), errors::kEncodeFailCode);
  }

  Writer& w_;
};

}  // namespace

// A top-level string has no email rule, so only the options decide its escaping. On failure the
// partial text is dropped with this frame, and the newline is added only after a complete value.
errors::Result<std::string> detail::Encode(const Codec& codec, const void* value,
                                           const WriteOptions& options) {
  std::string out;
  Writer w(out, options.escape_html);
  Encoder enc(w);
  if (ErrorPtr err = enc.Value(codec, value, false)) return err;
  if (options.newline) out.push_back('\n');
  return out;
}

}  // namespace vusk::jsonmodel
