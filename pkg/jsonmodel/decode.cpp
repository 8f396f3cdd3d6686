// Reading JSON into values and records by their codecs. The only file of the runtime that sees the
// JSON library: its SAX parser builds an ordered tree that keeps every key in document order
// (duplicates included, so the later one wins when fields are filled), then the tree is walked.
// A list read from a top-level array is filled entry by entry as the parser finishes each one,
// so an answer of many records never stands as one whole tree beside its values.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <istream>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>

#include "pkg/base/text.h"
#include "pkg/jsonmodel/failure.h"
#include "pkg/jsonmodel/formats.h"
#include "pkg/jsonmodel/internal.h"
#include "pkg/jsonmodel/writer.h"

namespace vusk::jsonmodel {

struct AnyAccess {
  static void Set(Any& a, std::string text) { a.text_ = std::move(text); }
};

namespace {

using detail::Codec;
using detail::Kind;
using errors::ErrorPtr;
using Json = nlohmann::ordered_json;

// Deeper nesting than this is refused rather than walked.
constexpr size_t kMaxDepth = 10000;

ErrorPtr Fail(std::string text) { return errors::New(std::move(text), errors::kDecodeFailCode); }

class TreeBuilder {
 public:
  explicit TreeBuilder(Json& root) : root_(root) {}

  bool null() { return Put(Json(nullptr)) != nullptr; }
  bool boolean(bool v) { return Put(Json(v)) != nullptr; }
  bool number_integer(Json::number_integer_t v) { return Put(Json(v)) != nullptr; }
  bool number_unsigned(Json::number_unsigned_t v) { return Put(Json(v)) != nullptr; }
  bool number_float(Json::number_float_t v, const std::string&) { return Put(Json(v)) != nullptr; }
  bool string(std::string& v) { return Put(Json(std::move(v))) != nullptr; }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(size_t) { return Open(Json::object()); }
  bool key(std::string& k) {
    key_ = std::move(k);
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    TakeFinishedEntry();
    return true;
  }
  bool start_array(size_t) { return Open(Json::array()); }
  bool end_array() {
    stack_.pop_back();
    TakeFinishedEntry();
    return true;
  }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& ex) {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." without its tag
    std::string what = ex.what();
    size_t tag = what.find("] ");
    error_ = tag == std::string::npos ? what : what.substr(tag + 2);
    return false;
  }

  const std::string& error() const { return error_; }

  // Each finished entry of a top-level array goes to sink and leaves the tree.
  void SetEntrySink(std::function<void(Json&)> sink) { sink_ = std::move(sink); }
  // The entries went to the sink: the root was an array.
  bool Streamed() const { return sink_ && root_.is_array(); }

 private:
  void TakeFinishedEntry() {
    if (!sink_ || stack_.size() != 1 || stack_.front() != &root_ || !root_.is_array()) return;
    auto& entries = root_.get_ref<Json::array_t&>();
    sink_(entries.back());
    entries.pop_back();
  }

  bool Open(Json&& container) {
    if (stack_.size() >= kMaxDepth) {
      error_ = "exceeded max depth";
      return false;
    }
    Json* j = Put(std::move(container));
    stack_.push_back(j);
    return true;
  }

  Json* Put(Json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json* top = stack_.back();
    if (top->is_array()) {
      auto& a = top->get_ref<Json::array_t&>();
      const bool container = v.is_structured();
      a.push_back(std::move(v));
      Json* put = &a.back();
      // A container entry is finished at its end; a plain one now.
      if (!container) {
        TakeFinishedEntry();
        return top;
      }
      return put;
    }
    auto& entries = static_cast<Json::object_t::Container&>(top->get_ref<Json::object_t&>());
    entries.emplace_back(std::move(key_), std::move(v));
    return &entries.back().second;
  }

  Json& root_;
  std::function<void(Json&)> sink_;
  std::vector<Json*> stack_;
  std::string key_;
  std::string error_;
};

// Invalid UTF-8 becomes U+FFFD, one per bad byte, as texts are read; copies only when needed. A
// text that more may follow (not last) is taken only up to a byte that may begin a character its
// next bytes would complete; *taken tells how far.
std::string_view Sanitized(std::string_view text, std::string& buffer, bool last = true,
                           size_t* taken = nullptr) {
  // A character is read only where every byte it could take is here.
  auto open = [&](size_t i) { return !last && text.size() - i < 4; };
  size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    if (open(i)) break;
    uint32_t r;
    int w = internal::DecodeRune(text, i, &r);
    if (w == 0) break;
    i += static_cast<size_t>(w);
  }
  if (i == text.size() || open(i)) {
    if (taken != nullptr) *taken = i;
    return text.substr(0, i);
  }
  buffer.reserve(text.size() + 16);
  buffer.assign(text.substr(0, i));
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      buffer.push_back(text[i++]);
      continue;
    }
    if (open(i)) break;
    uint32_t r;
    int w = internal::DecodeRune(text, i, &r);
    if (w == 0) {
      buffer += "\xEF\xBF\xBD";
      ++i;
    } else {
      buffer.append(text.substr(i, static_cast<size_t>(w)));
      i += static_cast<size_t>(w);
    }
  }
  if (taken != nullptr) *taken = i;
  return buffer;
}

bool Blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// The text of pieces as the parser reads it, made valid UTF-8 as Sanitized makes a whole text:
// the bytes of a character cut at a piece's edge wait for the next piece.
class PieceText final : public std::streambuf {
 public:
  explicit PieceText(const TextPieces& pieces) : pieces_(pieces) {}

  // All of the text was white space (or none).
  bool AllBlank() const { return last_ && blank_; }

 protected:
  int_type underflow() override {
    while (gptr() == egptr()) {
      if (last_) return traits_type::eof();
      Fill();
    }
    return traits_type::to_int_type(*gptr());
  }

 private:
  void Fill() {
    std::string_view piece = pieces_();
    last_ = piece.empty();
    std::string_view text = piece;
    if (!held_.empty()) {
      joined_.assign(held_).append(piece);
      text = joined_;
    }
    size_t taken = 0;
    std::string_view out = Sanitized(text, buffer_, last_, &taken);
    held_.assign(text.substr(taken));
    blank_ = blank_ && ::vusk::jsonmodel::Blank(out);
    char* begin = const_cast<char*>(out.data());  // only read
    setg(begin, begin, begin + out.size());
  }

  const TextPieces& pieces_;
  std::string held_;    // the bytes of a character not yet whole
  std::string joined_;  // held_ and the piece after it
  std::string buffer_;
  bool last_ = false;
  bool blank_ = true;
};

std::string_view JsonKind(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "number";
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    default:
      return "value";
  }
}

std::string_view TypeName(const Codec& c) {
  switch (c.kind) {
    case Kind::kString:
      return "string";
    case Kind::kBool:
      return "boolean";
    case Kind::kInt64:
      return "int64";
    case Kind::kInt32:
      return "int32";
    case Kind::kUInt32:
      return "uint32";
    case Kind::kDouble:
      return "float64";
    case Kind::kFloat:
      return "float32";
    case Kind::kTime:
      return "date-time";
    case Kind::kBytes:
      return "base64";
    case Kind::kAny:
      return "any";
    case Kind::kOptional:
      return TypeName(*c.elem);
    case Kind::kList:
      return "list";
    case Kind::kMap:
      return "map";
    case Kind::kRecord:
      return c.info().name;
  }
  return "value";
}

// The number as written in the text, near enough for a message.
std::string NumberText(const Json& j) {
  if (j.is_number_unsigned()) return std::to_string(j.get<uint64_t>());
  if (j.is_number_integer()) return std::to_string(j.get<int64_t>());
  std::string s;
  if (!Writer::AppendDouble(s, j.get<double>())) s = "out of range";
  return s;
}

// The canonical text of any JSON value: object keys sorted (the later of two equal keys wins),
// numbers as doubles. Walks with its own stack, so deep nesting cannot exhaust the thread's.
bool AnyText(const Json& root, std::string& out) {
  struct Frame {
    const Json* node;
    size_t next = 0;
    std::vector<std::pair<std::string_view, const Json*>> members;  // objects: sorted
  };
  std::vector<Frame> stack;
  auto scalar = [&out](const Json& j) {
    switch (j.type()) {
      case Json::value_t::null:
        out += "null";
        return true;
      case Json::value_t::boolean:
        out += j.get<bool>() ? "true" : "false";
        return true;
      case Json::value_t::number_integer:
      case Json::value_t::number_unsigned:
      case Json::value_t::number_float:
        return Writer::AppendDouble(out, j.get<double>());
      case Json::value_t::string:
        Writer::AppendString(out, j.get_ref<const std::string&>(), false);
        return true;
      default:
        return false;
    }
  };
  auto open = [&](const Json& j) {
    Frame f{&j, 0, {}};
    if (j.is_object()) {
      out.push_back('{');
      for (const auto& [k, v] : j.get_ref<const Json::object_t&>()) f.members.emplace_back(k, &v);
      std::stable_sort(f.members.begin(), f.members.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      // of equal keys only the last stays
      std::vector<std::pair<std::string_view, const Json*>> unique;
      for (size_t i = 0; i < f.members.size(); ++i) {
        if (i + 1 < f.members.size() && f.members[i + 1].first == f.members[i].first) continue;
        unique.push_back(f.members[i]);
      }
      f.members = std::move(unique);
    } else {
      out.push_back('[');
    }
    stack.push_back(std::move(f));
  };
  if (!root.is_structured()) return scalar(root);
  open(root);
  while (!stack.empty()) {
    Frame& f = stack.back();
    bool object = f.node->is_object();
    size_t size = object ? f.members.size() : f.node->size();
    if (f.next == size) {
      out.push_back(object ? '}' : ']');
      stack.pop_back();
      continue;
    }
    if (f.next > 0) out.push_back(',');
    const Json* child;
    if (object) {
      Writer::AppendString(out, f.members[f.next].first, false);
      out.push_back(':');
      child = f.members[f.next].second;
    } else {
      child = &(*f.node)[f.next];
    }
    ++f.next;
    if (child->is_structured()) {
      open(*child);  // may move the stack; f is not used after this
    } else if (!scalar(*child)) {
      return false;
    }
  }
  return true;
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

class Decoder {
 public:
  // Where a value goes, for messages: the record and the key.
  struct Where {
    std::string_view record;
    std::string_view key;
  };

  ErrorPtr Value(const Codec& c, void* out, Json& j, const Where& w) {
    if (j.is_null()) {
      // null leaves a plain value as it was and unsets what can be unset
      if (c.kind == Kind::kOptional || c.kind == Kind::kList || c.kind == Kind::kMap) c.reset(out);
      if (c.kind == Kind::kAny) AnyAccess::Set(*static_cast<Any*>(out), "");
      return nullptr;
    }
    switch (c.kind) {
      case Kind::kString:
        if (!j.is_string()) return Mismatch(j, c, w);
        *static_cast<std::string*>(out) = std::move(j.get_ref<std::string&>());
        return nullptr;
      case Kind::kBool:
        if (!j.is_boolean()) return Mismatch(j, c, w);
        *static_cast<bool*>(out) = j.get<bool>();
        return nullptr;
      case Kind::kInt64:
      case Kind::kInt32:
      case Kind::kUInt32:
        return Integer(c, out, j, w);
      case Kind::kDouble:
      case Kind::kFloat: {
        if (!j.is_number()) return Mismatch(j, c, w);
        double d = j.get<double>();
        bool is32 = c.kind == Kind::kFloat;
        if (!std::isfinite(d) || (is32 && std::fabs(d) > std::numeric_limits<float>::max())) {
          return Mismatch(j, c, w);
        }
        if (is32) {
          *static_cast<float*>(out) = static_cast<float>(d);
        } else {
          *static_cast<double*>(out) = d;
        }
        return nullptr;
      }
      case Kind::kTime: {
        if (!j.is_string()) return Mismatch(j, c, w);
        const std::string& s = j.get_ref<const std::string&>();
        std::optional<base::Time> t = ParseDateTime(s);
        if (!t) return Fail(fmt::format("parsing time {}: not a date-time of a known form", base::Quote(s)));
        *static_cast<base::Time*>(out) = *t;
        return nullptr;
      }
      case Kind::kBytes: {
        if (!j.is_string()) return Mismatch(j, c, w);
        size_t bad = 0;
        std::optional<Bytes> b = internal::Base64Decode(j.get_ref<const std::string&>(), &bad);
        if (!b) return Fail(fmt::format("illegal base64 data at input byte {}", bad));
        *static_cast<Bytes*>(out) = std::move(*b);
        return nullptr;
      }
      case Kind::kAny: {
        std::string text;
        if (!AnyText(j, text))
          return Fail(fmt::format("json: cannot read number {} into {}", NumberText(j), Place(w)));
        AnyAccess::Set(*static_cast<Any*>(out), std::move(text));
        return nullptr;
      }
      case Kind::kOptional:
        return Value(*c.elem, c.emplace(out), j, w);
      case Kind::kList: {
        if (!j.is_array()) return Mismatch(j, c, w);
        auto& items = j.get_ref<Json::array_t&>();
        char* p = static_cast<char*>(c.resize(out, items.size()));
        for (Json& item : items) {
          if (ErrorPtr err = Value(*c.elem, p, item, w)) return err;
          p += c.stride;
        }
        return nullptr;
      }
      case Kind::kMap: {
        if (!j.is_object()) return Mismatch(j, c, w);
        c.reset(out);
        for (auto& [k, v] : j.get_ref<Json::object_t&>()) {
          if (ErrorPtr err = Value(*c.elem, c.insert(out, k), v, w)) return err;
        }
        return nullptr;
      }
      case Kind::kRecord: {
        const RecordInfo& info = c.info();
        if (internal::IsWhole(info)) {
          const Field& f = info.fields[0];
          return Value(*f.codec, internal::Member(f, out), j, w);
        }
        if (!j.is_object()) return Mismatch(j, c, w);
        return Record(info, out, j);
      }
    }
    return nullptr;
  }

  ErrorPtr Record(const RecordInfo& info, void* rec, Json& j) {
    auto& entries = j.get_ref<Json::object_t&>();
    const Field* rest = nullptr;
    for (size_t i = 0; i < info.count; ++i) {
      const Field& f = info.fields[i];
      if (f.rules.Has(Rules::kRest)) rest = &f;
      // A composed record's first part reads the whole object on its own, before the other
      // fields; it takes only its keys (the copy keeps the texts for the fields that follow).
      if (f.rules.Has(Rules::kPart)) {
        Json whole = j;
        if (ErrorPtr err = Record(f.codec->info(), internal::Member(f, rec), whole)) return err;
      }
    }
    // The extra keys first: filling the fields moves texts out of the tree.
    if (rest != nullptr) {
      void* map = internal::Member(*rest, rec);
      rest->codec->reset(map);
      for (auto& [key, value] : entries) {
        if (Named(info, key)) continue;
        if (ErrorPtr err =
                Value(*rest->codec->elem, rest->codec->insert(map, key), value, Where{info.name, key})) {
          return err;
        }
      }
    }
    for (auto& [key, value] : entries) {
      const Field* f = Match(info, key);
      if (f == nullptr) continue;
      if (ErrorPtr err = Value(*f->codec, internal::Member(*f, rec), value, Where{info.name, f->key}))
        return err;
    }
    return nullptr;
  }

 private:
  // Fields that stand for keys of their own: not the extra keys, not a composed record's part.
  static bool Keyed(const Field& f) { return !f.rules.Has(Rules::kRest) && !f.rules.Has(Rules::kPart); }

  static const Field* Match(const RecordInfo& info, std::string_view key) {
    for (size_t i = 0; i < info.count; ++i) {
      const Field& f = info.fields[i];
      if (f.key == key && Keyed(f)) return &f;
    }
    for (size_t i = 0; i < info.count; ++i) {
      const Field& f = info.fields[i];
      if (Keyed(f) && EqualFoldASCII(f.key, key)) return &f;
    }
    return nullptr;
  }

  static bool Named(const RecordInfo& info, std::string_view key) {
    for (size_t i = 0; i < info.count; ++i) {
      const Field& f = info.fields[i];
      if (f.key == key && Keyed(f)) return true;
      if (f.rules.Has(Rules::kPart) && Named(f.codec->info(), key)) return true;
    }
    return false;
  }

  static std::string Place(const Where& w) {
    if (w.record.empty()) return "a value";
    return fmt::format("field {}.{}", w.record, w.key);
  }

  static ErrorPtr Mismatch(const Json& j, const Codec& c, const Where& w) {
    std::string got(JsonKind(j));
    if (j.is_number()) got += " " + NumberText(j);
    return Fail(fmt::format("json: cannot read {} into {} of type {}", got, Place(w), TypeName(c)));
  }

  static ErrorPtr Integer(const Codec& c, void* out, const Json& j, const Where& w) {
    // Only a number written without fraction or exponent, within the member's range.
    if (!j.is_number_integer()) return Mismatch(j, c, w);
    int64_t lo, hi;
    switch (c.kind) {
      case Kind::kInt32:
        lo = std::numeric_limits<int32_t>::min();
        hi = std::numeric_limits<int32_t>::max();
        break;
      case Kind::kUInt32:
        lo = 0;
        hi = std::numeric_limits<uint32_t>::max();
        break;
      default:
        lo = std::numeric_limits<int64_t>::min();
        hi = std::numeric_limits<int64_t>::max();
    }
    int64_t v;
    if (j.is_number_unsigned()) {
      uint64_t u = j.get<uint64_t>();
      if (u > static_cast<uint64_t>(hi)) return Mismatch(j, c, w);
      v = static_cast<int64_t>(u);
    } else {
      v = j.get<int64_t>();
    }
    if (v < lo || v > hi) return Mismatch(j, c, w);
    switch (c.kind) {
      case Kind::kInt32:
        *static_cast<int32_t*>(out) = static_cast<int32_t>(v);
        break;
      case Kind::kUInt32:
        *static_cast<uint32_t*>(out) = static_cast<uint32_t>(v);
        break;
      default:
        *static_cast<int64_t*>(out) = v;
    }
    return nullptr;
  }
};

}  // namespace

const ErrorPtr& ErrEndOfInput() {
  static const ErrorPtr kErr = errors::New("EOF", errors::kDecodeFailCode);
  return kErr;
}

errors::Result<Any> Any::Parse(std::string_view json) {
  Any a;
  if (ErrorPtr err = detail::Decode(detail::CodecFor<Any>::value, &a, json, true)) return err;
  return a;
}

namespace {

// Reads what parse(builder) parses into *out.
template <class Parse>
ErrorPtr DecodeParsed(const Codec& codec, void* out, Parse&& parse) {
  Json root;
  TreeBuilder builder(root);
  // The first failing entry of a streamed list; a parse failure still comes first.
  ErrorPtr entryErr;
  if (codec.kind == Kind::kList) {
    builder.SetEntrySink([&](Json& entry) {
      if (!entryErr) entryErr = Decoder().Value(*codec.elem, codec.append(out), entry, Decoder::Where{});
    });
  }
  try {
    if (!parse(builder)) return Fail(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  } catch (const std::exception& ex) {
    return Fail(ex.what());
  }
  if (builder.Streamed()) return entryErr;
  return Decoder().Value(codec, out, root, Decoder::Where{});
}

}  // namespace

ErrorPtr detail::Decode(const Codec& codec, void* out, std::string_view text, bool strict) {
  if (Blank(text)) {
    if (strict) return Fail("unexpected end of JSON input");
    return ErrEndOfInput();
  }
  std::string buffer;
  std::string_view input = Sanitized(text, buffer);
  return DecodeParsed(codec, out, [&](TreeBuilder& builder) {
    return Json::sax_parse(input.data(), input.data() + input.size(), &builder, Json::input_format_t::json,
                           strict);
  });
}

ErrorPtr detail::Decode(const Codec& codec, void* out, const TextPieces& pieces) {
  PieceText text(pieces);
  std::istream in(&text);
  ErrorPtr err = DecodeParsed(codec, out, [&](TreeBuilder& builder) {
    return Json::sax_parse(in, &builder, Json::input_format_t::json, false);
  });
  // A blank text fails the parse only when it has been read to its end.
  if (err && text.AllBlank()) return ErrEndOfInput();
  return err;
}

}  // namespace vusk::jsonmodel
