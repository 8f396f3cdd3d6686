#include "pkg/jsonmodel/schema.h"

#include "pkg/jsonmodel/internal.h"
#include "pkg/jsonmodel/writer.h"

namespace vusk::jsonmodel {

namespace {

using detail::Codec;
using detail::Kind;

// What a property says beside its type.
struct Notes {
  bool read_only = false;
  bool nullable = false;
  bool always = false;  // written even when empty, without being required
};

class Describer {
 public:
  Describer(Writer& w, Side side) : w_(w), side_(side) {}

  void Definition(const RecordInfo& info) {
    if (internal::IsWhole(info)) {
      const Field& f = info.fields[0];
      Schema(*f.codec, f.rules, Notes{.read_only = f.rules.Has(Rules::kReadOnly)});
      return;
    }
    const Field* part = nullptr;
    for (size_t i = 0; i < info.count; ++i) {
      if (info.fields[i].rules.Has(Rules::kPart)) part = &info.fields[i];
    }
    if (part == nullptr) {
      Object(info);
      return;
    }
    w_.BeginObject();
    w_.Key("allOf");
    w_.BeginArray();
    Ref(part->codec->info());
    Object(info);
    w_.EndArray();
    w_.EndObject();
  }

 private:
  // The object of a record's own fields (a composed record's part left out).
  void Object(const RecordInfo& info) {
    w_.BeginObject();
    w_.Key("type");
    w_.String("object");
    bool any_required = false;
    for (size_t i = 0; i < info.count; ++i) any_required |= IsRequired(info.fields[i]);
    if (any_required) {
      w_.Key("required");
      w_.BeginArray();
      for (size_t i = 0; i < info.count; ++i) {
        if (IsRequired(info.fields[i])) w_.String(info.fields[i].key);
      }
      w_.EndArray();
    }
    w_.Key("properties");
    w_.BeginObject();
    const Field* rest = nullptr;
    for (size_t i = 0; i < info.count; ++i) {
      const Field& f = info.fields[i];
      if (f.rules.Has(Rules::kPart)) continue;
      if (f.rules.Has(Rules::kRest)) {
        rest = &f;
        continue;
      }
      w_.Key(f.key);
      Property(f);
    }
    w_.EndObject();
    if (rest != nullptr) {
      w_.Key("additionalProperties");
      Schema(*rest->codec->elem, Rules{}, Notes{});
    }
    w_.EndObject();
  }

  // A request needs only the keys its reader checks for; an answer holds every key it always writes.
  bool IsRequired(const Field& f) const {
    if (f.rules.Has(Rules::kPart) || f.rules.Has(Rules::kRest)) return false;
    if (f.rules.Has(Rules::kRequired)) return true;
    if (f.rules.Has(Rules::kNotAlwaysSet)) return false;
    return side_ == Side::kAnswer && (!f.rules.Has(Rules::kOmitEmpty) || f.rules.Has(Rules::kAlwaysSet));
  }

  void Property(const Field& f) {
    const Codec* c = f.codec;
    bool nullable = false;
    while (c->kind == Kind::kOptional) {
      nullable = true;
      c = c->elem;
    }
    // What the agent writes even when empty says so; in a request the client may leave it out.
    bool always = side_ == Side::kAnswer && !f.rules.Has(Rules::kOmitEmpty) && !f.rules.Has(Rules::kRequired);
    Schema(*c, f.rules, Notes{f.rules.Has(Rules::kReadOnly), nullable, always});
  }

  void Ref(const RecordInfo& info) {
    w_.BeginObject();
    w_.Key("$ref");
    w_.String(std::string("#/definitions/").append(info.name));
    w_.EndObject();
  }

  void Schema(const Codec& codec, const Rules& rules, const Notes& notes) {
    const Codec* c = &codec;
    while (c->kind == Kind::kOptional) c = c->elem;
    if (c->kind == Kind::kRecord) {
      const RecordInfo& info = c->info();
      if (info.options.inline_schema && !internal::IsWhole(info)) {
        Definition(info);
      } else {
        Ref(info);  // nothing may stand beside a reference
      }
      return;
    }
    w_.BeginObject();
    switch (c->kind) {
      case Kind::kList: {
        Type("array");
        w_.Key("items");
        Rules entry = rules;
        entry.flags = static_cast<uint16_t>(rules.flags & Rules::kEmail);
        Schema(*c->elem, entry, Notes{});
        if (rules.Has(Rules::kUnique)) {
          w_.Key("uniqueItems");
          w_.Bool(true);
        }
        break;
      }
      case Kind::kMap:
        Type("object");
        w_.Key("additionalProperties");
        Schema(*c->elem, Rules{}, Notes{});
        break;
      case Kind::kString:
        Type("string");
        if (rules.Has(Rules::kEmail)) {
          // A text held by value is written empty when unset, and the format cannot say "or empty".
          if (notes.always && !notes.nullable) {
            Description("An e-mail address, or the empty text when there is none.");
          } else {
            Format("email");
          }
        }
        Text(rules);
        break;
      case Kind::kTime:
        Type("string");
        Format("date-time");
        if (notes.always && !notes.nullable) Description("0001-01-01T00:00:00.000Z when not set.");
        break;
      case Kind::kBytes:
        Type("string");
        Format("byte");
        break;
      case Kind::kBool:
        Type("boolean");
        break;
      case Kind::kInt64:
      case Kind::kInt32:
      case Kind::kUInt32:
        Type("integer");
        Format(c->kind == Kind::kInt64 ? "int64" : c->kind == Kind::kInt32 ? "int32" : "uint32");
        Bounds(rules);
        break;
      case Kind::kDouble:
        Type("number");
        Format("double");
        break;
      case Kind::kFloat:
        Type("number");
        Format("float");
        break;
      default:  // any JSON value: the empty schema
        break;
    }
    if (notes.read_only) {
      w_.Key("readOnly");
      w_.Bool(true);
    }
    if (notes.nullable) {
      w_.Key("x-nullable");
      w_.Bool(true);
    }
    if (notes.always) {
      w_.Key("x-omitempty");
      w_.Bool(false);
    }
    w_.EndObject();
  }

  void Type(std::string_view t) {
    w_.Key("type");
    w_.String(t);
  }

  void Format(std::string_view f) {
    w_.Key("format");
    w_.String(f);
  }

  void Description(std::string_view d) {
    w_.Key("description");
    w_.String(d);
  }

  void Text(const Rules& rules) {
    if (rules.max_length >= 0) {
      w_.Key("maxLength");
      w_.Int(rules.max_length);
    }
    if (rules.min_length >= 0) {
      w_.Key("minLength");
      w_.Int(rules.min_length);
    }
    if (!rules.allowed.empty()) {
      w_.Key("enum");
      w_.BeginArray();
      for (std::string_view v : rules.allowed) w_.String(v);
      w_.EndArray();
    }
  }

  void Bounds(const Rules& rules) {
    if (rules.has_min) {
      w_.Key("minimum");
      w_.Int(rules.min);
    }
    if (rules.has_max) {
      w_.Key("maximum");
      w_.Int(rules.max);
    }
  }

  Writer& w_;
  Side side_;
};

void CollectUsed(const Codec& codec, std::vector<const RecordInfo*>& out) {
  const Codec* c = &codec;
  while (c->kind == Kind::kOptional || c->kind == Kind::kList || c->kind == Kind::kMap) c = c->elem;
  if (c->kind == Kind::kRecord) out.push_back(&c->info());
}

}  // namespace

std::string DescribeDefinition(const RecordInfo& info, Side side) {
  std::string out;
  Writer w(out);
  Describer(w, side).Definition(info);
  return out;
}

std::vector<const RecordInfo*> RecordsUsed(const RecordInfo& info) {
  std::vector<const RecordInfo*> out;
  for (size_t i = 0; i < info.count; ++i) CollectUsed(*info.fields[i].codec, out);
  return out;
}

}  // namespace vusk::jsonmodel
