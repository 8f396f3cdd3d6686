// Every operation on the wire: each row calls one operation through its client with every
// parameter set and its body filled in every field, checks the request against the backend's
// operation tables (written out here as data, never read off the declarations) and that the body
// reads back into the filled one, then serves each declared answer a filled payload of its model,
// and the default, and checks what the call gives back. A wrong declaration fails its row.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <type_traits>

#include "client/admin/domains/domains.h"
#include "client/admin/sso_saml/sso_saml.h"
#include "client/admin/system/system.h"
#include "client/admin/team_api_keys/team_api_keys.h"
#include "client/admin/team_cloud_connections/team_cloud_connections.h"
#include "client/admin/team_custom_webhooks/team_custom_webhooks.h"
#include "client/admin/team_domains/team_domains.h"
#include "client/admin/team_policy/team_policy.h"
#include "client/admin/team_policy_rules/team_policy_rules.h"
#include "client/admin/team_settings/team_settings.h"
#include "client/admin/teams_metadata/teams_metadata.h"
#include "client/admin/teams_sso/teams_sso.h"
#include "client/billing/cards/cards.h"
#include "client/billing/credits/credits.h"
#include "client/billing/invoices/invoices.h"
#include "client/billing/promotions/promotions.h"
#include "client/billing/subscription/subscription.h"
#include "client/billing/subscription_plan/subscription_plan.h"
#include "client/billing/team_billing/team_billing.h"
#include "client/billing/team_credits/team_credits.h"
#include "client/billing/team_usage/team_usage.h"
#include "client/billing/teams_billing_plan/teams_billing_plan.h"
#include "client/core/runtime/runtime.h"
#include "client/core/vusk/vusk_client.h"
#include "client/files/batch_packages/batch_packages.h"
#include "client/files/files/files.h"
#include "client/files/package_contents/package_contents.h"
#include "client/files/package_metadata/package_metadata.h"
#include "client/files/packages/packages.h"
#include "client/files/tags/tags.h"
#include "client/files/team_packages/team_packages.h"
#include "client/files/team_packages_paged/team_packages_paged.h"
#include "client/files/transfer_to_storage/transfer_to_storage.h"
#include "client/portals/links/links.h"
#include "client/portals/metadata_form_templates/metadata_form_templates.h"
#include "client/portals/metadata_forms/metadata_forms.h"
#include "client/portals/portal_metadata/portal_metadata.h"
#include "client/portals/portal_packages/portal_packages.h"
#include "client/portals/portal_packages_paged/portal_packages_paged.h"
#include "client/portals/portals/portals.h"
#include "client/portals/subdomains/subdomains.h"
#include "client/portals/team_portal_packages/team_portal_packages.h"
#include "client/portals/team_portal_packages_paged/team_portal_packages_paged.h"
#include "client/portals/team_portals/team_portals.h"
#include "client/portals/team_portals_paged/team_portals_paged.h"
#include "client/teams/auth/auth.h"
#include "client/teams/contacts/contacts.h"
#include "client/teams/mfa/mfa.h"
#include "client/teams/team_invites/team_invites.h"
#include "client/teams/team_members/team_members.h"
#include "client/teams/team_membership_settings/team_membership_settings.h"
#include "client/teams/team_tags/team_tags.h"
#include "client/teams/teams/teams.h"
#include "client/teams/teamspaces/teamspaces.h"
#include "client/teams/user/user.h"
#include "client/teams/user_settings/user_settings.h"
#include "client/teams/users/users.h"
#include "net/transport/transport.h"
#include "pkg/jsonmodel/fields.h"
#include "test/http_server.h"

namespace vusk::client {
namespace {

using runtime::AuthHeaderWriter;
using runtime::ParamKind;

namespace jd = jsonmodel::detail;
using jsonmodel::Rules;

// The half second is there to show that fractions survive. WireTarget holds the same instant as
// escaped text, "2024-03-05T14%3A07%3A09.500Z", so the two must be changed together.
base::Time WireTime() { return base::Time::Date(2024, 3, 5, 14, 7, 9, 500000000, 0); }
// Ends the recursion for models that contain themselves. The outermost value is at depth 0 and the
// tests are "depth > 4", so a record at depth 4 is still filled while an optional, list, map or
// record at depth 5 is left as it was made: absent, empty or with default fields. Plain values are
// set at whatever depth they are reached.
constexpr int kWireDepth = 4;  // records nest no deeper than this in a filled value

// A text that passes the rules; `salt` keeps list entries apart.
std::string WireText(const Rules& rules, int salt) {
  // A fixed set of values comes before the other rules, which are then not looked at. The
  // remainder keeps the index in range: with two allowed values salts 0 and 1 take the first and
  // the second, and salt 2 takes the first again.
  if (!rules.allowed.empty()) return std::string(rules.allowed[salt % rules.allowed.size()]);
  // The salt goes into the user part, so two entries of a list differ. The length rules below are
  // not applied to this form.
  if (rules.Has(Rules::kEmail)) return "u" + std::to_string(salt) + "@example.com";
  // Starts as "t0", "t1" and so on, and is then fitted to the lengths. A minimum of 5 turns "t0"
  // into "t0xxx". The padding goes behind the number, so entries that are padded still differ.
  std::string s = "t" + std::to_string(salt);
  if (rules.min_length > 0 && s.size() < static_cast<size_t>(rules.min_length))
    s.resize(rules.min_length, 'x');
  // A negative max_length means no limit, while 0 is a real limit that gives an empty text. The
  // cut comes after the padding, so the maximum decides if the two lengths disagree.
  if (rules.max_length >= 0 && s.size() > static_cast<size_t>(rules.max_length)) s.resize(rules.max_length);
  return s;
}

int64_t WireNumber(const Rules& rules, int salt) {
  // Starts above zero, so that a filled number cannot be taken for a field left at its default.
  // Without limits the entries of a list get 3 and 4.
  int64_t n = 3 + salt;
  // The limits have flags of their own because 0 is a possible limit. With a minimum of 10, salts
  // 0 and 1 both give 10; with a maximum of 3, salt 1 gives 3 in place of 4.
  if (rules.has_min && n < rules.min) n = rules.min;
  if (rules.has_max && n > rules.max) n = rules.max;
  return n;
}

// Sets a value of any type the record runtime knows to one that passes its rules: every field
// set, every list and map given two entries.
void WireFillValue(const jd::Codec& c, void* v, const Rules& rules, int salt, int depth) {
  // The codec's kind says what type v really points to, and each cast below relies on it: a codec
  // that does not belong to the value would write through the wrong type. The same codecs drive
  // the encoder's records, so new field types in a model need no code here as long as their kind
  // is handled.
  switch (c.kind) {
    case jd::Kind::kString:
      *static_cast<std::string*>(v) = WireText(rules, salt);
      break;
    // True, because false is also what an untouched field holds and a lost one could not be told
    // apart.
    case jd::Kind::kBool:
      *static_cast<bool*>(v) = true;
      break;
    // The three integer kinds share WireNumber, which works in 64 bits and applies the limits
    // there. The narrower two are cast afterwards, so a declared limit has to fit the field's own
    // type.
    case jd::Kind::kInt64:
      *static_cast<int64_t*>(v) = WireNumber(rules, salt);
      break;
    case jd::Kind::kInt32:
      *static_cast<int32_t*>(v) = static_cast<int32_t>(WireNumber(rules, salt));
      break;
    case jd::Kind::kUInt32:
      *static_cast<uint32_t*>(v) = static_cast<uint32_t>(WireNumber(rules, salt));
      break;
    // Halves are exact in binary, both here and for the float below, so the number comes back from
    // its text unchanged and the JSON texts can be compared as strings. The rules are not
    // consulted for either kind.
    case jd::Kind::kDouble:
      *static_cast<double*>(v) = 2.5 + salt;
      break;
    case jd::Kind::kFloat:
      *static_cast<float*>(v) = 1.5f + static_cast<float>(salt);
      break;
    // The same instant for all time fields, with no salt in it, so two entries of a list of times
    // are equal.
    case jd::Kind::kTime:
      *static_cast<base::Time*>(v) = WireTime();
      break;
    // Three bytes, the last one carrying the salt, so that entries of a list differ.
    case jd::Kind::kBytes:
      *static_cast<jsonmodel::Bytes*>(v) = {1, 2, static_cast<uint8_t>(salt)};
      break;
    // An object with a list that mixes a number and a text, so a free-form value has to keep its
    // nesting and its types on the way through.
    case jd::Kind::kAny:
      *static_cast<jsonmodel::Any*>(v) = jsonmodel::Any::Parse(R"({"k":[1,"two"]})").value;
      break;
    // The optional is a wrapper and no level of its own: emplace makes the inner value and returns
    // where it is, and the rules, the salt and the depth go on to it unchanged. Beyond the depth
    // limit it stays absent, which is what stops a record with an optional field of its own type.
    case jd::Kind::kOptional:
      if (depth <= kWireDepth) WireFillValue(*c.elem, c.emplace(v), rules, salt, depth);
      break;
    case jd::Kind::kList: {
      // Leaving here keeps the list empty. A record holding a list of its own type goes through
      // depths 0 (record), 1 (list), 2, 3 and 4, and the list at depth 5 is the one that stays
      // empty.
      if (depth > kWireDepth) break;
      // Two entries show that a list is more than its first value. A list of unique entries with
      // one allowed value can hold just that one, as a second would be a duplicate; with two or
      // more allowed values the neighbouring salts pick different ones.
      const size_t n = rules.Has(Rules::kUnique) && rules.allowed.size() == 1 ? 1 : 2;
      // resize gives back the start of the storage as plain memory, so the entries are reached by
      // the codec's stride in bytes. The list must not be resized again inside the loop, or data
      // would point to freed memory.
      char* data = static_cast<char*>(c.resize(v, n));
      // The field's rules are handed to the entries, where the allowed values and lengths apply,
      // and the salt grows by one from entry to entry so that they differ.
      for (size_t i = 0; i < n; ++i)
        WireFillValue(*c.elem, data + i * c.stride, rules, salt + static_cast<int>(i), depth + 1);
      break;
    }
    case jd::Kind::kMap:
      // Like a list, a map past the limit is left empty.
      if (depth > kWireDepth) break;
      // The keys are "x-k0" and "x-k1". WireKeys looks for "x-k0" in the sent text when a map
      // collects the remaining keys of a record, so the spelling must stay the same in both
      // places. The values get empty rules: the field's own are not applied to them.
      for (int i = 0; i < 2; ++i)
        WireFillValue(*c.elem, c.insert(v, "x-k" + std::to_string(i)), {}, salt + i, depth + 1);
      break;
    case jd::Kind::kRecord: {
      // Leaves a record at depth 5 with its default fields. It is still present in the value,
      // unlike an optional at that depth.
      if (depth > kWireDepth) break;
      const jsonmodel::RecordInfo& info = c.info();
      // Walks the record's field table, so a field added to a model is filled without a change
      // here. A field missing from that table stays at its default and is not noticed by this
      // function.
      for (size_t i = 0; i < info.count; ++i) {
        const jsonmodel::Field& f = info.fields[i];
        // access turns the address of the record into the address of the field, and the field
        // brings its own codec and rules. The salt is the record's, so fields of the same kind
        // hold the same value, "t0" for the plain texts of the outermost record; the key check in
        // Op is what tells keys apart.
        WireFillValue(*f.codec, f.access(v), f.rules, salt, depth + 1);
      }
      break;
    }
  }
}

// Starts from an empty value with salt 0, no rules and depth 0. The result depends on T alone, so
// two calls give equal values. Op counts on that: the body sent by a call and the one it is later
// compared with are filled separately.
template <class T>
T WireFilled() {
  T v{};
  WireFillValue(jd::CodecFor<T>::value, &v, {}, 0, 0);
  return v;
}

// A failure to encode comes back as text beginning with "unwritable: ", so it shows up in the
// comparison that uses it along with its reason, and the callers need no error path of their own.
template <class T>
std::string WireJSON(const T& v) {
  auto [text, err] = jsonmodel::Encode(v);
  return err ? "unwritable: " + base::Message(err) : text;
}

// The keys of the record a value holds (through optionals, lists and list types), parts included.
void WireKeys(const jd::Codec* c, std::vector<std::string>& out) {
  while (c->kind == jd::Kind::kOptional || c->kind == jd::Kind::kList) c = c->elem;
  // A value that is no record, such as a plain text or a map, adds no keys, and the check over the
  // keys then has nothing to look for. The loop above has already gone through optionals and lists
  // down to the entry type.
  if (c->kind != jd::Kind::kRecord) return;
  const jsonmodel::RecordInfo& info = c->info();
  for (size_t i = 0; i < info.count; ++i) {
    const jsonmodel::Field& f = info.fields[i];
    // Fields with either of these rules have no key of their own in the text: their record's keys
    // stand at the level of the one around it. So the walk goes into them and adds to the same
    // list.
    if (f.rules.Has(Rules::kPart) || f.rules.Has(Rules::kWhole)) {
      WireKeys(f.codec, out);
    } else {
      // A field that takes the remaining keys is written as its entries, so the first key
      // WireFillValue puts in a map stands for it. For an ordinary field its own key is added and
      // the walk goes no deeper: keys inside a nested record are not collected.
      out.push_back(f.rules.Has(Rules::kRest) ? "x-k0" : std::string(f.key));
    }
  }
}

// The model an answer's payload is of: "record:Package", "list:File".
std::string WireModel(const jd::Codec* c) {
  while (c->kind == jd::Kind::kOptional) c = c->elem;
  // The 7 is the length of "record:", so an entry model of "record:File" gives "list:File". The
  // entries must be records: "value" has five characters and substr(7) would throw.
  if (c->kind == jd::Kind::kList) return "list:" + WireModel(c->elem).substr(7);
  // The name comes from the record's own table, so the model in a row is compared with what the
  // answer type really decodes into. Everything that is neither a list nor a record is "value".
  return c->kind == jd::Kind::kRecord ? "record:" + std::string(c->info().name) : "value";
}

// What a call gave back: the success answer's code, its payload's model and JSON, or the failure.
struct WireOutcome {
  // Stays 0 when no success answer came back, which Check uses to tell that a call failed.
  int code = 0;
  // The same word Check puts in for an answer without a model, such as "204", so an answer with no
  // payload compares equal without a special case.
  std::string model = "none";
  // The payload encoded again after decoding, not the bytes that were received.
  std::string payload;
  // Null for a success. A 302 ends up here too, since the call gives it back as a failure.
  base::FailurePtr err;
};

// The value an answer's payload is decoded into: the record itself, or the list.
template <class T>
struct WirePayloadOf {
  using type = T;
  // The general form, for payloads held by value such as lists. There is no absent state here: an
  // empty list is written as an empty list.
  static std::string JSON(const T& list) { return WireJSON(list); }
};
// For payloads held by pointer, type is the record behind it, so that filling and naming work on
// the record and not on the pointer.
template <class P>
struct WirePayloadOf<std::shared_ptr<P>> {
  using type = P;
  // A null pointer becomes the word "absent", which differs from any JSON text, so a payload that
  // was not decoded fails the comparison in place of crashing the test.
  static std::string JSON(const std::shared_ptr<P>& p) { return p ? WireJSON(*p) : "absent"; }
};

// Copies a success answer into the outcome. It is a template over the answer type because the
// payload's type is known at compile time alone.
template <class S>
void WireDescribe(const std::shared_ptr<const S>& s, WireOutcome& o) {
  // A null answer leaves the outcome as it was. That lets WireOut call this for both answers of an
  // operation that has two, with the one that is set doing the writing.
  if (!s) return;
  o.code = s->Code();
  // An answer type without a payload has no PayloadType or Payload member, so this part must be
  // left out at compile time. Its model then stays "none" and its payload empty.
  if constexpr (std::is_base_of_v<runtime::PayloadAnswer, S>) {
    using Of = WirePayloadOf<typename S::PayloadType>;
    // Named from the declared type, whatever the payload holds, so a wrong declaration is seen
    // even if the decoded value happens to look right.
    o.model = WireModel(&jd::CodecFor<typename Of::type>::value);
    o.payload = Of::JSON(s->Payload);
  }
}

// The filled payload a declared success answer is served.
template <class S>
void WireServed(std::map<int, std::string>& out) {
  // An answer type with no payload adds no entry. Check reads a missing code as "this answer has
  // no payload" and serves text that is not JSON for it.
  if constexpr (std::is_base_of_v<runtime::PayloadAnswer, S>) {
    // Keyed by the code the type declares, not by the one in the row. If the two differ, Check
    // finds no entry for the row's code and the later comparisons fail.
    out[S::kCode] = WireJSON(WireFilled<typename WirePayloadOf<typename S::PayloadType>::type>());
  }
}

// Brings the results of different operations into one plain type, so that Check needs no
// templates. The error is moved out, so the result must not be used afterwards.
template <class S>
WireOutcome WireOut(runtime::CallResult<S>&& r) {
  WireOutcome o;
  o.err = std::move(r.err);
  WireDescribe(r.value, o);
  return o;
}
// For operations with two success answers, such as GetLink with 200 and 203. The null one is
// passed over; if both were set, the second would overwrite the code, the model and the payload of
// the first.
template <class A, class B>
WireOutcome WireOut(runtime::CallResult2<A, B>&& r) {
  WireOutcome o;
  o.err = std::move(r.err);
  WireDescribe(r.first, o);
  WireDescribe(r.second, o);
  return o;
}

// Declared without a body, so an operation whose result is neither of the two forms below does not
// compile in a row.
template <class R>
struct WireAnswers;
// One success answer. First names the type Op asks for the operation's description, and Served
// collects the payloads to be served by code.
template <class S>
struct WireAnswers<runtime::CallResult<S>> {
  using First = S;
  static void Served(std::map<int, std::string>& out) { WireServed<S>(out); }
};
// Two success answers. They share one map, so their codes must differ or the second payload would
// replace the first.
template <class A, class B>
struct WireAnswers<runtime::CallResult2<A, B>> {
  using First = A;
  static void Served(std::map<int, std::string>& out) {
    // FinalizeFileBatch, whose answers are 200 with a list and 204 without a payload, ends up with
    // an entry for 200 alone; GetLink gets one for 200 and one for 203.
    WireServed<A>(out);
    WireServed<B>(out);
  }
};

// One operation as its declaration makes it: its parameter table, a call with a record, and
// for an operation with a body, whether the declared body is the given member and a reader of
// what was sent ("" when it reads back strictly into the filled body).
struct WireCall {
  // Points into a static object that Op keeps, so it stays good for as long as the test runs. Its
  // parameter list drives both the filling of the record and the comparison with the row.
  const runtime::OperationInfo* info = nullptr;
  // Taken from the method's signature, not from the description, and compared with whether the row
  // names a credential header.
  bool takes_key = false;
  // Hides the parameter type of the operation. fill gets the same object twice: as a bare address,
  // for the parameter table to work on, and as runtime::Params, because the base part cannot be
  // reached from a void pointer.
  std::function<WireOutcome(const Vusk&, const std::function<void(void*, runtime::Params&)>& fill,
                            const AuthHeaderWriter&)>
      run;
  // Remains false until Op finds a body parameter that reads from the member named in the row, so
  // a body left out of the declaration is caught as well.
  bool body_declared = false;
  // Empty for an operation without a body. Check compares that with the row before calling it,
  // since calling an empty std::function throws.
  std::function<std::string(std::string_view sent)> body;
  std::map<int, std::string> served;  // by code
};

// Takes a method pointer's type apart into its parameter and result types. There is no general
// body, so a method with another signature is refused by the compiler.
template <class M>
struct WireMethod;
// Methods that take a credential: parameters, key and options, in that order.
template <class C, class R, class P>
struct WireMethod<R (C::*)(const P*, const AuthHeaderWriter&, const runtime::Options&) const> {
  using Params = P;
  using Result = R;
  static constexpr bool kKeyed = true;
};
// The same without the key argument. Op reads kKeyed to choose how many arguments to pass, so the
// two forms must keep different values.
template <class C, class R, class P>
struct WireMethod<R (C::*)(const P*, const runtime::Options&) const> {
  using Params = P;
  using Result = R;
  // For these operations Check still makes a key, and Op drops it.
  static constexpr bool kKeyed = false;
};

// What a body member sends: the value inside an optional one.
template <class T>
struct WireSent {
  using type = T;
};
// A body that may be absent is held in an optional, while the declaration names the codec of the
// value inside. Without this form the comparison of codecs in Op would fail for such bodies.
template <class T>
struct WireSent<std::optional<T>> {
  using type = T;
};
// Gives the address a declared body is expected to read from, for comparison with what the
// parameter table returns. The argument must be the member itself: a copy would have another
// address.
template <class T>
const void* WireInside(const T& v) {
  return &v;
}
// Preferred by the compiler over the form above when the member is an optional. It gives the
// address of the inner value, or null when there is none; Op fills the member first, so there is
// one.
template <class T>
const void* WireInside(const std::optional<T>& v) {
  return v ? &*v : nullptr;
}

// The call of the service in Vusk::*Field by its operation method; Body is the member that
// holds the request body, filled for the call.
template <auto Field, auto Method, auto Body = nullptr>
WireCall Op() {
  using Traits = WireMethod<decltype(Method)>;
  using P = typename Traits::Params;
  using Answers = WireAnswers<typename Traits::Result>;
  // An answer object made just to be asked for its operation. It is static because c.info keeps a
  // pointer obtained from it after this function has returned. Each set of template arguments has
  // its own.
  static const typename Answers::First kProbe;
  WireCall c;
  // Asked of the first answer type. For an operation with two answers the second type's
  // description is not looked at here.
  c.info = &kProbe.Operation();
  c.takes_key = Traits::kKeyed;
  // The payloads are filled and encoded now, once per row, and served later by Check. A payload
  // that cannot be encoded is stored as the "unwritable" text and makes its row fail.
  Answers::Served(c.served);
  // Captures nothing: the field, the method and the body member are template arguments, so the
  // function can be stored and called after Op has ended.
  c.run = [](const Vusk& cloud, const std::function<void(void*, runtime::Params&)>& fill,
             const AuthHeaderWriter& key) {
    // A new record for each call, so nothing is carried over from the request check to the answers
    // that follow it.
    P p;
    fill(&p, p);
    // Has to be decided at compile time, because without a body member the expression p.*Body is
    // not valid. It comes after fill, which leaves body parameters alone, so the filled body is
    // what goes out.
    if constexpr (Body != nullptr) {
      using B = std::remove_cvref_t<decltype(p.*Body)>;
      p.*Body = WireFilled<B>();
    }
    // The field holds a pointer to the service interface, so the call takes the same path as one
    // made by a user of the root client.
    const auto& service = *(cloud.*Field);
    if constexpr (Traits::kKeyed) {
      // The braces give default options. The result is a temporary and binds to the rvalue
      // parameter of WireOut, which picks the overload for one or two answers.
      return WireOut((service.*Method)(&p, key, {}));
    } else {
      return WireOut((service.*Method)(&p, {}));
    }
  };
  // A second part that needs no call: it looks at the declaration with a record of its own and
  // prepares the reader for the sent body.
  if constexpr (Body != nullptr) {
    using B = std::remove_cvref_t<decltype(std::declval<P&>().*Body)>;
    P p;
    // Filled before the loop, so that an optional body has a value whose address can be compared.
    p.*Body = WireFilled<B>();
    for (const auto& d : c.info->params) {
      // Both kinds count as a body; which of the two it is gets checked through the row, where
      // they are spelled "body" and "body?".
      if (d.kind == ParamKind::kBody || d.kind == ParamKind::kBodyOpt) {
        // Two things must hold: the declaration reads from this very member, seen by its address,
        // and it uses the codec of the member's type, also compared by address, as each type has
        // one codec object. A declaration pointing to another member of the same type fails the
        // first test.
        c.body_declared =
            d.get(&p) == WireInside(p.*Body) && d.codec == &jd::CodecFor<typename WireSent<B>::type>::value;
      }
    }
    // Gets the raw bytes of the request. It returns a reason as text in place of asserting, so
    // Check can print it under the row's name.
    c.body = [](std::string_view sent) -> std::string {
      B back{};
      // Reads into an empty value, so whatever is in it afterwards came from the sent text.
      if (auto err = jsonmodel::UnmarshalBinary(sent, back)) return "unreadable: " + base::Message(err);
      const std::string want = WireJSON(WireFilled<B>());
      // Values are compared through their JSON, as the models need no equality operator that way.
      // Both texts come from the same encoder, so equal values give equal texts.
      if (WireJSON(back) != want) return "read back as " + WireJSON(back) + ", filled " + want;
      // The comparison above uses one declaration for both directions, so a field left out when
      // writing and when reading would go unnoticed by it. Looking for the keys in the raw text
      // closes that gap for the keys of the outermost record.
      std::vector<std::string> keys;
      WireKeys(&jd::CodecFor<B>::value, keys);
      for (const auto& k : keys) {
        // Searches for the key with its quotes and the colon right behind it, so the encoder must
        // not put a space between them. The quotes keep "name" from matching inside "filename". A
        // key of the same spelling deeper in the text would also be found.
        if (sent.find("\"" + k + "\":") == std::string_view::npos)
          return "no \"" + k + "\" in " + std::string(sent);
      }
      return "";
    };
  }
  return c;
}

// A row of the backend's tables: method, path pattern, parameters in order as kind:wire-name,
// the credential header ("" for none) and the declared answers with the model of their payload
// ("200 record:Package", "200 list:File", "204", "302 found"), the default answer last unless
// `no_default`.
struct WireRow {
  // Written with a capital, as the method is. Check lowers the first letter to get the operation's
  // id, so "GetTeam" stands for "getTeam".
  std::string_view name;
  // The declared side of the row, made by Op. The members below are the expected side, written by
  // hand.
  WireCall call;
  std::string_view method;
  // The names in braces must be the same as those of the path parameters in params. WireTarget
  // replaces them one by one, and a name it cannot find makes it throw.
  std::string_view path;
  // Compared as one string, so the order of the declaration counts and the items are parted by
  // single spaces. The kinds are the words of WireKind; a question mark sets an optional kind
  // apart from a required one.
  std::string_view params;
  // The expected header is checked together with the absence of the other credential headers in
  // kWireKeyHeaders.
  std::string_view key;
  // Check reads the first three characters as the code and takes the model from the fifth on, so
  // the code must have three digits and one space behind it.
  std::vector<std::string_view> answers;
  // For operations that declare no default answer, as the three of the system service. An
  // undeclared code must then come back as the raw error and not as DefaultError.
  bool no_default = false;
};

// The value each parameter kind is given, and how it goes out.

void WireFill(const runtime::OperationInfo& info, void* record) {
  // Works from the declared parameters, not from the row. A parameter missing from the declaration
  // stays unset, and the request then lacks it and differs from WireTarget's result.
  for (const auto& p : info.params) {
    // The table returns a pointer to const, as it is made for reading. The record itself was
    // created non-const in Op, which is what makes writing through it allowed.
    void* v = const_cast<void*>(p.get(record));
    const std::string name(p.name);
    switch (p.kind) {
      // The slash in the value must be escaped, or it would split the path segment: "p/teamId" has
      // to arrive as "p%2FteamId". The cast in each case depends on the member type that goes with
      // the kind.
      case ParamKind::kPath:
        *static_cast<std::string*>(v) = "p/" + name;
        break;
      // Header parameters are optional texts. The name is part of the value, so two headers that
      // were swapped would be noticed.
      case ParamKind::kHeader:
        *static_cast<std::optional<std::string>*>(v) = "h-" + name;
        break;
      // The space shows how the query is escaped; WireTarget expects it as a plus sign. A required
      // text is a plain string, while the optional one below is held in an optional.
      case ParamKind::kQuery:
        *static_cast<std::string*>(v) = "q " + name;
        break;
      case ParamKind::kQueryOpt:
        *static_cast<std::optional<std::string>*>(v) = "q " + name;
        break;
      // 7 for a required number and 8 for an optional one, so a mix-up of the two kinds shows in
      // the target.
      case ParamKind::kQueryInt:
        *static_cast<int64_t*>(v) = 7;
        break;
      case ParamKind::kQueryIntOpt:
        *static_cast<std::optional<int64_t>*>(v) = 8;
        break;
      // True, as a value that differs from the default of a bool. The optional is set, so the
      // parameter has to be sent.
      case ParamKind::kQueryBoolOpt:
        *static_cast<std::optional<bool>*>(v) = true;
        break;
      // Uses the shared instant, so the expected text in WireTarget is a constant.
      case ParamKind::kQueryTimeOpt:
        *static_cast<std::optional<base::Time>*>(v) = WireTime();
        break;
      // Two entries, so that the way they are joined is seen: one value with a comma between them,
      // escaped as "a%2Cb".
      case ParamKind::kQueryList:
        *static_cast<std::optional<std::vector<std::string>>*>(v) = std::vector<std::string>{"a", "b"};
        break;
      // Nothing is done for bodies because their type is not known here. Op fills the body member
      // itself right after this function has run.
      case ParamKind::kBody:
      case ParamKind::kBodyOpt:
        break;  // an always-sent body goes in its empty form; an optional one stays absent
    }
  }
}

// Splits a row's parameter text into pairs of kind and name: "text:email int?:limit" gives
// ("text", "email") and ("int?", "limit"). An empty text gives no pairs. Check and WireTarget both
// read the rows through this.
std::vector<std::pair<std::string, std::string>> WireParams(std::string_view params) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t i = 0;
  while (i < params.size()) {
    size_t end = params.find(' ', i);
    // The last item has no space behind it, so its end is the end of the text.
    if (end == std::string_view::npos) end = params.size();
    std::string_view item = params.substr(i, end - i);
    // Each item needs its colon. Without one, find gives npos, adding one wraps to 0, and the
    // whole item would end up as both the kind and the name.
    size_t colon = item.find(':');
    out.emplace_back(std::string(item.substr(0, colon)), std::string(item.substr(colon + 1)));
    // Steps over one space. After the last item this is past the end, and the loop stops.
    i = end + 1;
  }
  return out;
}

// The target the table says the filled record goes to.
std::string WireTarget(std::string_view pattern, std::string_view params) {
  // A copy of the pattern, changed in place as the path parameters are met. Worked out from the
  // row alone, so it does not depend on the declaration being checked.
  std::string path(pattern);
  // Sorted by name, so the expected query comes in the order of the names whatever their order in
  // the row. A request that writes its query in another order does not match.
  std::map<std::string, std::string> query;
  for (const auto& [kind, name] : WireParams(params)) {
    if (kind == "path") {
      // The length is that of the name and its two braces: "/v1/teams/{teamId}" becomes
      // "/v1/teams/p%2FteamId". If the pattern lacks the name, find returns npos and replace
      // throws, which points to a mistake in the row.
      path.replace(path.find("{" + name + "}"), name.size() + 2, "p%2F" + name);
    } else if (kind == "query" || kind == "text") {
      // Required and optional texts look the same once sent. Which of them was declared is seen
      // from the parameter text in Check, not from the target.
      query[name] = "q+" + name;
    } else if (kind == "int") {
      // These literals are the sent forms of the values set in WireFill, written out separately so
      // that the formatting itself is tested. A value changed there has to be changed here.
      query[name] = "7";
    } else if (kind == "int?") {
      query[name] = "8";
    } else if (kind == "bool?") {
      query[name] = "true";
    } else if (kind == "time?") {
      // WireTime in text form, to the millisecond and with its colons escaped.
      query[name] = "2024-03-05T14%3A07%3A09.500Z";
    } else if (kind == "list") {
      // The two entries as one value. Header and body parameters match none of the branches, since
      // they are not part of the target.
      query[name] = "a%2Cb";
    }
  }
  std::string q;
  // The first pair is led by "?" and the later ones by "&", told by whether q is still empty. For
  // GetContacts this gives "/v1/contacts?email=q+email&limit=8"; with no query the path is
  // returned alone.
  for (const auto& [k, v] : query) q.append(q.empty() ? "?" : "&").append(k).append("=").append(v);
  return path + q;
}

std::string WireKind(ParamKind k) {
  // Made once and kept. These words are the vocabulary of the rows, and WireTarget tests for the
  // same ones, so a new parameter kind needs an entry here and a branch there.
  static const std::map<ParamKind, std::string> kNames = {
      {ParamKind::kPath, "path"},          {ParamKind::kHeader, "header"},
      {ParamKind::kQuery, "query"},        {ParamKind::kQueryOpt, "text"},
      {ParamKind::kQueryInt, "int"},       {ParamKind::kQueryIntOpt, "int?"},
      {ParamKind::kQueryBoolOpt, "bool?"}, {ParamKind::kQueryTimeOpt, "time?"},
      {ParamKind::kQueryList, "list"},     {ParamKind::kBody, "body"},
      {ParamKind::kBodyOpt, "body?"}};
  // Throws for a kind that has no word, so a new kind cannot pass unnoticed.
  return kNames.at(k);
}

// Looked for on every request, so a credential sent under the wrong header, or under a second one,
// is caught. A row that uses another header name has to have it listed here, or its credential
// would not be checked.
const char* const kWireKeyHeaders[] = {"X-Package-Token", "X-User-Token", "X-API-Key", "X-Contact-Token",
                                       "X-Access-Code"};

// Holds what the rows share. One server and one client serve the whole table, so requests pile up
// across rows and Check has to count from where it starts.
struct Wire : ::testing::Test {
  // Declared first because the client below takes its URL from it, and members are set up in the
  // order of their declaration.
  test::Server server;
  // Built as a user would build it, from a URL. The address has no path of its own, so the target
  // of a request is the operation's path alone.
  VuskPtr cloud = New(NewTransportForURL(server.BaseURL()));
  // Redirects come back as they are.
  transport::ClientPtr http =
      std::make_shared<const transport::Client>(transport::NewHTTPTransport({}), false);

  // Makes one call of the row's operation and returns what came back. Check uses it for the
  // request, for each declared answer and for the default, so all of them send the same
  // parameters.
  WireOutcome Run(const WireRow& r, const AuthHeaderWriter& key) {
    // Captures by reference, which holds because the call has finished with it before Run returns.
    auto fill = [&](void* record, runtime::Params& p) {
      // The bare address goes to the parameter table, whose accessors expect the record type of
      // this same operation. Both come from the same Op, so they fit together.
      WireFill(*r.call.info, record);
      p.Context = base::Background();
      // Sets a client for this one call. It is the one that does not follow redirects, without
      // which the 302 of DownloadFile would be chased to its Location and not be seen.
      p.HTTPClient = http;
      p.timeout = base::Duration::zero();
    };
    return r.call.run(*cloud, fill, key);
  }

  // Goes through one row in four steps: the declaration against the table, the request as the
  // server received it, each declared answer, and an undeclared code. A failed ASSERT leaves this
  // function alone, so the remaining rows are still checked.
  void Check(const WireRow& r) {
    // Puts the operation's name on every failure below, as the line number is the same for all
    // rows.
    SCOPED_TRACE(std::string(r.name));
    std::string id(r.name);
    // "GetTeam" becomes "getTeam". The cast to unsigned char is needed because tolower is
    // undefined for negative values. The id is used again in the expected error texts.
    id[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(id[0])));
    EXPECT_EQ(r.call.info->id, id);
    // The row's empty key stands for an operation whose method takes no credential.
    EXPECT_EQ(r.call.takes_key, !r.key.empty());
    // Writes the declared parameters in the notation of the rows, so a difference in kind, name or
    // order shows as two readable lines in the failure.
    std::string declared;
    for (const auto& p : r.call.info->params) {
      declared += (declared.empty() ? "" : " ") + WireKind(p.kind) + ":" + std::string(p.name);
    }
    EXPECT_EQ(declared, r.params);
    // An operation without a credential gets one here all the same, since Run needs an argument.
    // Op does not pass it on, and the header check below confirms that it was not sent.
    const AuthHeaderWriter key{std::string(r.key.empty() ? "X-User-Token" : r.key), "key-value"};

    // The request.
    server.Route("*", "/*", test::Response(599, "{}"));
    // The index the next request will have. The server keeps the requests of earlier rows, so a
    // fixed index would read an old one.
    const size_t before = server.RequestCount();
    (void)Run(r, key);
    // Stops this row if no request arrived, as the at() in the next line would throw.
    ASSERT_TRUE(server.WaitForRequests(before + 1));
    const test::Request req = server.Requests().at(before);
    EXPECT_EQ(req.method, r.method);
    // Compares the raw target, escapes included, so wrong escaping is not hidden by decoding.
    EXPECT_EQ(req.target, WireTarget(r.path, r.params));
    bool has_body = false;
    // Read from the row, not from the declaration: header values are not part of the target and
    // are checked here, and the row decides whether there has to be a body.
    for (const auto& [kind, name] : WireParams(r.params)) {
      if (kind == "header") {
        EXPECT_EQ(req.Header(name), "h-" + name) << name;
      }
      has_body = has_body || kind == "body" || kind == "body?";
    }
    for (const char* h : kWireKeyHeaders) {
      // Each known credential header must be absent, shown as "-", except the one the row names,
      // which must hold "key-value". For a row with an empty key all of them have to be absent.
      // The comparison is by content, as one side is a string_view.
      EXPECT_EQ(req.HasHeader(h) ? req.Header(h) : "-", h == r.key ? "key-value" : "-") << h;
    }
    // Whether the row gives Op a body member must agree with its parameter text. It has to be an
    // ASSERT, since an empty function would be called below.
    ASSERT_EQ(static_cast<bool>(r.call.body), has_body);
    if (has_body) {
      EXPECT_TRUE(r.call.body_declared);
      // The reader answers with "" on success, so a failure prints its reason as the differing
      // value.
      EXPECT_EQ(r.call.body(req.body), "");
      // The client ends a JSON body with a line break, and the reader above accepts it.
      EXPECT_TRUE(req.body.ends_with('\n'));
    } else {
      EXPECT_EQ(req.body, "");
    }
    EXPECT_EQ(req.Header("Accept"), "application/json");
    // The type is also expected on requests without a body unless they are GETs: DeleteCard sends
    // nothing and still carries it. For a GET without a body the header must be missing, which
    // reads as "".
    EXPECT_EQ(req.Header("Content-Type"), has_body || r.method != "GET" ? "application/json" : "");

    // Each declared answer.
    for (std::string_view answer : r.answers) {
      // Adds the answer to the row's name in failure messages, as the lines below run once per
      // answer.
      SCOPED_TRACE(std::string(answer));
      const int code = std::stoi(std::string(answer.substr(0, 3)));
      // "200 record:Package" gives "record:Package". "204" is three characters long and gives
      // "none", the value a WireOutcome starts with.
      const std::string_view model = answer.size() > 4 ? answer.substr(4) : "none";
      // Looked up by the row's code in what the declaration offers, so the table and the answer
      // types meet here.
      const auto filled = r.call.served.find(code);
      // An answer without a declared payload is served text that cannot be parsed, though labelled
      // as JSON below. The call must still succeed, which shows that the body of such an answer is
      // not decoded.
      test::Response served(code, filled != r.call.served.end() ? filled->second : "not json");
      // The target of the redirect is never contacted, because the client of this fixture hands
      // the 302 back.
      if (model == "found") served.Header("Location", "https://elsewhere/x");
      server.Route("*", "/*", served.Header("Content-Type", "application/json").ForceBody());
      WireOutcome o = Run(r, key);
      // "found" marks an answer that the call returns as a failure, so it is read from err and not
      // from the code and model of the outcome.
      if (model == "found") {
        auto found = std::dynamic_pointer_cast<const runtime::AnswerBase>(o.err);
        ASSERT_NE(found, nullptr) << base::Message(o.err);
        EXPECT_EQ(found->Code(), 302);
        // The text names the path pattern with its braces, not the path that was sent, then the
        // code and the id with "Found", and ends in a space: "[GET
        // /v1/packages/{packageId}/files/{fileId}/download][302] downloadFileFound ".
        EXPECT_EQ(found->Error(),
                  "[" + std::string(r.method) + " " + std::string(r.path) + "][302] " + id + "Found ");
        // The checks below are for successes; here err is set and the code is still 0.
        continue;
      }
      EXPECT_EQ(o.err, nullptr) << base::Message(o.err);
      // Catches an operation that reports one of its two answers as the other, as 203 given back
      // as 200.
      EXPECT_EQ(o.code, code);
      EXPECT_EQ(o.model, std::string(model));
      if (filled != r.call.served.end()) {
        // The payload was decoded by the client and encoded again, and must equal the text that
        // was served. A field lost on the way in would be missing here.
        EXPECT_EQ(o.payload, filled->second);
      }
    }

    // The default, or for an operation without one the raw answer's failure.
    server.Route("*", "/*",
                 test::Response(418, R"({"message":"teapot"})").Header("Content-Type", "application/json"));
    // 418 is declared by no row, so it has to take the path for undeclared codes.
    WireOutcome o = Run(r, key);
    // No success answer may be set next to the error.
    EXPECT_EQ(o.code, 0);
    if (r.no_default) {
      // Without a default answer there is no type to decode the body into, so the failure carries
      // the code alone as far as this test looks.
      auto api = base::As<runtime::CloudAPIError>(o.err);
      ASSERT_NE(api, nullptr) << base::Message(o.err);
      EXPECT_EQ(api->Code(), 418);
      // Leaves before the checks on DefaultError, which do not apply to these operations.
      return;
    }
    auto def = base::As<runtime::DefaultError>(o.err);
    // The pointer is followed in the lines below, so the row has to stop here when the error is of
    // another type.
    ASSERT_NE(def, nullptr) << base::Message(o.err);
    EXPECT_EQ(def->Code(), 418);
    // Shows that the body was decoded into the error's payload. The message is optional there, and
    // a missing one reads as "", which differs from "teapot".
    EXPECT_EQ(def->GetPayload().Message.value_or(""), "teapot");
    // The fixed beginning of the error text, with two spaces after "default", as in "[GET
    // /v1/user][418] getCurrentUser default  ". What follows it is left open.
    const std::string head =
        "[" + std::string(r.method) + " " + std::string(r.path) + "][418] " + id + " default  ";
    // rfind with position 0 tries the very start alone, so this tests for a prefix and does not
    // search the rest of the text.
    EXPECT_EQ(def->Message().rfind(head, 0), 0u) << def->Message();
  }
};

// All 185 operations, by service package.
TEST_F(Wire, EveryOperation) {
  // A row gives the name, the call made by Op, and then what the backend's tables say. Op takes
  // the service's field in Vusk, the method and, for an operation with a body, the member that
  // holds it. DownloadFilesBatch, for example, must go out as a GET with a target ending in
  // "/files/batch/download?custom=q+custom&file_ids=a%2Cb". The calls of Op run while the array is
  // built, so the payloads are ready before the first request is made.
  const WireRow rows[] = {
      {"Authenticate",
       Op<&Vusk::Auth, &auth::ClientService::Authenticate, &auth::AuthenticateParams::Auth>(),
       "POST",
       "/v1/auth",
       "header:X-MFA-Token body:auth",
       "",
       {"200 record:AuthenticateOKBody"}},
      {"Refresh",
       Op<&Vusk::Auth, &auth::ClientService::Refresh>(),
       "GET",
       "/v1/auth/refresh",
       "",
       "X-User-Token",
       {"200 record:RefreshOKBody"}},

      {"AddFilesBatch",
       Op<&Vusk::BatchPackages, &batch_packages::ClientService::AddFilesBatch,
          &batch_packages::AddFilesBatchParams::Files>(),
       "POST",
       "/v1.1/packages/{packageId}/files/batch",
       "body?:files path:packageId",
       "X-User-Token",
       {"201 list:FileInBatchResponse"}},
      {"DownloadFilesBatch",
       Op<&Vusk::BatchPackages, &batch_packages::ClientService::DownloadFilesBatch>(),
       "GET",
       "/v1.1/packages/{packageId}/files/batch/download",
       "text:custom list:file_ids path:packageId",
       "X-Package-Token",
       {"200 record:BatchDownloadFiles"}},
      {"FinalizeFileBatch",
       Op<&Vusk::BatchPackages, &batch_packages::ClientService::FinalizeFileBatch,
          &batch_packages::FinalizeFileBatchParams::Files>(),
       "POST",
       "/v1.1/packages/{packageId}/files/batch/finalize",
       "body?:files path:packageId",
       "X-User-Token",
       {"200 list:FileInBatchFinalizeError", "204"}},

      {"CreateCard",
       Op<&Vusk::Cards, &cards::ClientService::CreateCard, &cards::CreateCardParams::Card>(),
       "POST",
       "/v1/teams/{teamId}/cards",
       "body?:card path:teamId",
       "X-User-Token",
       {"201 record:Card"}},
      {"DeleteCard",
       Op<&Vusk::Cards, &cards::ClientService::DeleteCard>(),
       "DELETE",
       "/v1/teams/{teamId}/cards/{cardId}",
       "path:cardId path:teamId",
       "X-User-Token",
       {"204"}},
      {"GetCard",
       Op<&Vusk::Cards, &cards::ClientService::GetCard>(),
       "GET",
       "/v1/teams/{teamId}/cards/{cardId}",
       "path:cardId path:teamId",
       "X-User-Token",
       {"200 record:Card"}},
      {"GetCards",
       Op<&Vusk::Cards, &cards::ClientService::GetCards>(),
       "GET",
       "/v1/teams/{teamId}/cards",
       "path:teamId",
       "X-User-Token",
       {"200 list:Card"}},

      {"DeleteContact",
       Op<&Vusk::Contacts, &contacts::ClientService::DeleteContact>(),
       "DELETE",
       "/v1/contacts/{contactId}",
       "path:contactId",
       "X-User-Token",
       {"204"}},
      {"GetContacts",
       Op<&Vusk::Contacts, &contacts::ClientService::GetContacts>(),
       "GET",
       "/v1/contacts",
       "text:email int?:limit",
       "X-Contact-Token",
       {"200 list:Contact"}},

      {"GetTeamCreditTiers",
       Op<&Vusk::Credits, &credits::ClientService::GetTeamCreditTiers>(),
       "GET",
       "/v1/teams/{teamId}/credits/tiers",
       "path:teamId",
       "X-User-Token",
       {"200 list:TeamCreditTier"}},
      {"GetTeamsCredits",
       Op<&Vusk::Credits, &credits::ClientService::GetTeamsCredits>(),
       "GET",
       "/v1/teams/{teamId}/credits",
       "list:sources path:teamId",
       "X-User-Token",
       {"200 list:TeamData"}},
      {"TeamCredit",
       Op<&Vusk::Credits, &credits::ClientService::TeamCredit, &credits::TeamCreditParams::Credit>(),
       "POST",
       "/v1/teams/{teamId}/credits",
       "body:credit path:teamId",
       "X-User-Token",
       {"200 record:TeamCredit"}},

      {"DeleteDomain",
       Op<&Vusk::Domains, &domains::ClientService::DeleteDomain>(),
       "DELETE",
       "/v1/domains/{domainId}",
       "path:domainId",
       "X-User-Token",
       {"204"}},
      {"GetDomain",
       Op<&Vusk::Domains, &domains::ClientService::GetDomain>(),
       "GET",
       "/v1/domains/{domainId}",
       "path:domainId",
       "X-User-Token",
       {"200 record:Domain"}},
      {"VerifyDomain",
       Op<&Vusk::Domains, &domains::ClientService::VerifyDomain>(),
       "GET",
       "/v1/domains/{domainId}/verify",
       "path:domainId",
       "X-User-Token",
       {"200 record:Domain"}},

      {"AddChunks",
       Op<&Vusk::Files, &files::ClientService::AddChunks, &files::AddChunksParams::Extras>(),
       "POST",
       "/v1/packages/{packageId}/files/{fileId}",
       "int:start int:count body?:extras path:fileId path:packageId",
       "X-User-Token",
       {"200 list:RequestBlueprint"}},
      {"AddFile",
       Op<&Vusk::Files, &files::ClientService::AddFile, &files::AddFileParams::File>(),
       "POST",
       "/v1/packages/{packageId}/files",
       "body?:file path:packageId",
       "X-User-Token",
       {"201 record:AddFileCreatedBody"}},
      {"DeleteFile",
       Op<&Vusk::Files, &files::ClientService::DeleteFile>(),
       "DELETE",
       "/v1/packages/{packageId}/files/{fileId}",
       "path:fileId path:packageId",
       "X-Package-Token",
       {"204"}},
      {"DeleteFiles",
       Op<&Vusk::Files, &files::ClientService::DeleteFiles>(),
       "DELETE",
       "/v1/packages/{packageId}/files",
       "path:packageId",
       "X-User-Token",
       {"204"}},
      {"DownloadFile",
       Op<&Vusk::Files, &files::ClientService::DownloadFile>(),
       "GET",
       "/v1/packages/{packageId}/files/{fileId}/download",
       "text:alt text:custom path:fileId path:packageId",
       "X-Package-Token",
       {"200 record:RequestBlueprint", "302 found"}},
      {"FinalizeFile",
       Op<&Vusk::Files, &files::ClientService::FinalizeFile, &files::FinalizeFileParams::Extras>(),
       "POST",
       "/v1/packages/{packageId}/files/{fileId}/finalize",
       "body:extras path:fileId path:packageId",
       "X-User-Token",
       {"204"}},
      {"GetFile",
       Op<&Vusk::Files, &files::ClientService::GetFile>(),
       "GET",
       "/v1/packages/{packageId}/files/{fileId}",
       "path:fileId path:packageId",
       "X-Package-Token",
       {"200 record:File"}},
      {"GetFiles",
       Op<&Vusk::Files, &files::ClientService::GetFiles>(),
       "GET",
       "/v1/packages/{packageId}/files",
       "path:packageId",
       "X-Package-Token",
       {"200 list:File"}},

      {"GetTeamInvoiceUsage",
       Op<&Vusk::Invoices, &invoices::ClientService::GetTeamInvoiceUsage>(),
       "GET",
       "/v1/teams/{teamId}/invoices/{invoiceId}/usage",
       "path:invoiceId text:tags path:teamId",
       "X-User-Token",
       {"200 list:TeamUsage"}},
      {"GetTeamInvoices",
       Op<&Vusk::Invoices, &invoices::ClientService::GetTeamInvoices>(),
       "GET",
       "/v1/teams/{teamId}/invoices",
       "time?:created_at int?:limit path:teamId",
       "X-User-Token",
       {"200 list:Invoice"}},

      {"CreatePackageLink",
       Op<&Vusk::Links, &links::ClientService::CreatePackageLink, &links::CreatePackageLinkParams::Link>(),
       "POST",
       "/v1/packages/{packageId}/links",
       "body?:link path:packageId",
       "X-Package-Token",
       {"201 record:PackageLink"}},
      {"DeletePackageLink",
       Op<&Vusk::Links, &links::ClientService::DeletePackageLink>(),
       "DELETE",
       "/v1/packages/{packageId}/links/{linkId}",
       "path:linkId path:packageId",
       "X-Package-Token",
       {"204"}},
      {"GetLink",
       Op<&Vusk::Links, &links::ClientService::GetLink>(),
       "GET",
       "/v1/links/{linkId}",
       "header:X-Link-Password path:linkId text:secret",
       "",
       {"200 record:Link", "203 record:Link"}},
      {"GetPackageLinks",
       Op<&Vusk::Links, &links::ClientService::GetPackageLinks>(),
       "GET",
       "/v1/packages/{packageId}/links",
       "path:packageId",
       "X-User-Token",
       {"200 list:PackageLink"}},
      {"NotifyLinkDownloaded",
       Op<&Vusk::Links, &links::ClientService::NotifyLinkDownloaded,
          &links::NotifyLinkDownloadedParams::NotifyDownloaded>(),
       "PUT",
       "/v1/links/{linkId}/complete",
       "header:X-Link-Password path:linkId body:notifyDownloaded",
       "",
       {"204"}},
      {"ResendPackageLink",
       Op<&Vusk::Links, &links::ClientService::ResendPackageLink>(),
       "POST",
       "/v1/packages/{packageId}/links/{linkId}/resend",
       "path:linkId path:packageId",
       "X-User-Token",
       {"204"}},
      {"UpdatePackageLink",
       Op<&Vusk::Links, &links::ClientService::UpdatePackageLink, &links::UpdatePackageLinkParams::Link>(),
       "POST",
       "/v1/packages/{packageId}/links/{linkId}",
       "body?:link path:linkId path:packageId",
       "X-User-Token",
       {"200 record:PackageLink"}},

      {"DeleteMetadataFormTemplate",
       Op<&Vusk::MetadataFormTemplates,
          &metadata_form_templates::ClientService::DeleteMetadataFormTemplate>(),
       "DELETE",
       "/v1/metadata/forms/templates/{formTemplateId}",
       "path:formTemplateId",
       "X-User-Token",
       {"204"}},
      {"GetMetadataFormTemplate",
       Op<&Vusk::MetadataFormTemplates, &metadata_form_templates::ClientService::GetMetadataFormTemplate>(),
       "GET",
       "/v1/metadata/forms/templates/{formTemplateId}",
       "path:formTemplateId",
       "X-User-Token",
       {"200 record:MetadataFormTemplate"}},
      {"UpdateMetadataFormTemplate",
       Op<&Vusk::MetadataFormTemplates, &metadata_form_templates::ClientService::UpdateMetadataFormTemplate,
          &metadata_form_templates::UpdateMetadataFormTemplateParams::FormTemplate>(),
       "PUT",
       "/v1/metadata/forms/templates/{formTemplateId}",
       "path:formTemplateId body?:formTemplate",
       "X-User-Token",
       {"200 record:MetadataFormTemplate"}},

      {"DeleteMetadataForm",
       Op<&Vusk::MetadataForms, &metadata_forms::ClientService::DeleteMetadataForm>(),
       "DELETE",
       "/v1/metadata/forms/{formId}",
       "path:formId",
       "X-User-Token",
       {"204"}},
      {"GetMetadataForm",
       Op<&Vusk::MetadataForms, &metadata_forms::ClientService::GetMetadataForm>(),
       "GET",
       "/v1/metadata/forms/{formId}",
       "path:formId",
       "X-User-Token",
       {"200 record:MetadataForm"}},
      {"UpdateMetadataForm",
       Op<&Vusk::MetadataForms, &metadata_forms::ClientService::UpdateMetadataForm,
          &metadata_forms::UpdateMetadataFormParams::Form>(),
       "PUT",
       "/v1/metadata/forms/{formId}",
       "body?:form path:formId",
       "X-User-Token",
       {"200 record:MetadataForm"}},

      {"GetTeamMFAConfig",
       Op<&Vusk::Mfa, &mfa::ClientService::GetTeamMFAConfig>(),
       "GET",
       "/v1/teams/{teamId}/mfa",
       "path:teamId",
       "X-User-Token",
       {"200 record:TeamMFAConfig"}},
      {"UpdateTeamMFAConfig",
       Op<&Vusk::Mfa, &mfa::ClientService::UpdateTeamMFAConfig, &mfa::UpdateTeamMFAConfigParams::MfaConfig>(),
       "PUT",
       "/v1/teams/{teamId}/mfa",
       "body?:mfaConfig path:teamId",
       "X-User-Token",
       {"200 record:TeamMFAConfig"}},

      {"GetPackageContents",
       Op<&Vusk::PackageContents, &package_contents::ClientService::GetPackageContents>(),
       "GET",
       "/v1/packages/{packageId}/contents",
       "path:packageId",
       "X-User-Token",
       {"200 list:PackageContentsFile"}},

      {"GetMetadataFormResponse",
       Op<&Vusk::PackageMetadata, &package_metadata::ClientService::GetMetadataFormResponse>(),
       "GET",
       "/v1/packages/{packageId}/metadata",
       "path:packageId",
       "X-User-Token",
       {"200 record:PackageMetadataResponse"}},

      {"ArchivePackage",
       Op<&Vusk::Packages, &packages::ClientService::ArchivePackage>(),
       "PUT",
       "/v1/packages/{packageId}/archive",
       "path:packageId",
       "X-User-Token",
       {"204"}},
      {"DeletePackage",
       Op<&Vusk::Packages, &packages::ClientService::DeletePackage>(),
       "DELETE",
       "/v1/packages/{packageId}",
       "path:packageId",
       "X-Package-Token",
       {"204"}},
      {"DispatchZipCreation",
       Op<&Vusk::Packages, &packages::ClientService::DispatchZipCreation,
          &packages::DispatchZipCreationParams::ZipAttributes>(),
       "POST",
       "/v1/packages/{packageId}/zip",
       "path:packageId body?:zipAttributes",
       "X-User-Token",
       {"204"}},
      {"FinalizePackage",
       Op<&Vusk::Packages, &packages::ClientService::FinalizePackage,
          &packages::FinalizePackageParams::Package>(),
       "POST",
       "/v1/packages/{packageId}/finalize",
       "body?:package path:packageId",
       "X-Package-Token",
       {"204"}},
      {"GetPackage",
       Op<&Vusk::Packages, &packages::ClientService::GetPackage>(),
       "GET",
       "/v1/packages/{packageId}",
       "path:packageId",
       "X-Package-Token",
       {"200 record:Package"}},
      {"UnarchivePackage",
       Op<&Vusk::Packages, &packages::ClientService::UnarchivePackage>(),
       "PUT",
       "/v1/packages/{packageId}/unarchive",
       "path:packageId",
       "X-User-Token",
       {"204"}},
      {"UpdatePackage",
       Op<&Vusk::Packages, &packages::ClientService::UpdatePackage,
          &packages::UpdatePackageParams::Package>(),
       "PUT",
       "/v1/packages/{packageId}",
       "body?:package path:packageId",
       "X-User-Token",
       {"200 record:Package"}},
      {"UpdatePackageExpiry",
       Op<&Vusk::Packages, &packages::ClientService::UpdatePackageExpiry,
          &packages::UpdatePackageExpiryParams::Package>(),
       "PUT",
       "/v1/packages/{packageId}/expiry",
       "body:package path:packageId",
       "X-User-Token",
       {"200 record:Package"}},

      {"CreatePortalForm",
       Op<&Vusk::PortalMetadata, &portal_metadata::ClientService::CreatePortalForm,
          &portal_metadata::CreatePortalFormParams::Form>(),
       "POST",
       "/v1/portals/{portalId}/form",
       "body?:form path:portalId",
       "X-User-Token",
       {"201 record:MetadataForm"}},
      {"CreatePortalFormResponse",
       Op<&Vusk::PortalMetadata, &portal_metadata::ClientService::CreatePortalFormResponse,
          &portal_metadata::CreatePortalFormResponseParams::FormResponse>(),
       "POST",
       "/v1/portals/{portalId}/form/responses",
       "body?:formResponse path:portalId",
       "X-Access-Code",
       {"201 record:MetadataFormData"}},
      {"GetPortalForm",
       Op<&Vusk::PortalMetadata, &portal_metadata::ClientService::GetPortalForm>(),
       "GET",
       "/v1/portals/{portalId}/form",
       "path:portalId",
       "X-User-Token",
       {"200 record:MetadataForm"}},

      {"ArchivePortalPackages",
       Op<&Vusk::PortalPackages, &portal_packages::ClientService::ArchivePortalPackages,
          &portal_packages::ArchivePortalPackagesParams::Criteria>(),
       "PUT",
       "/v1/portals/{portalId}/packages/archive",
       "body?:criteria path:portalId",
       "X-User-Token",
       {"200 record:ArchivedPackage"}},
      {"CreatePortalPackage",
       Op<&Vusk::PortalPackages, &portal_packages::ClientService::CreatePortalPackage,
          &portal_packages::CreatePortalPackageParams::Package>(),
       "POST",
       "/v1/portals/{portalId}/packages",
       "body?:package path:portalId",
       "X-Access-Code",
       {"201 record:PortalPackage"}},
      {"CreatePortalUploadRequest",
       Op<&Vusk::PortalPackages, &portal_packages::ClientService::CreatePortalUploadRequest,
          &portal_packages::CreatePortalUploadRequestParams::UploadRequest>(),
       "POST",
       "/v1/portals/{portalId}/packages/request_upload",
       "path:portalId body?:uploadRequest",
       "X-User-Token",
       {"204"}},
      {"GetPortalPackages",
       Op<&Vusk::PortalPackages, &portal_packages::ClientService::GetPortalPackages>(),
       "GET",
       "/v1/portals/{portalId}/packages",
       "int?:archived int?:expired int?:finalized int?:new path:portalId",
       "X-User-Token",
       {"200 list:PortalPackage"}},
      {"UnarchivePortalPackages",
       Op<&Vusk::PortalPackages, &portal_packages::ClientService::UnarchivePortalPackages,
          &portal_packages::UnarchivePortalPackagesParams::Criteria>(),
       "PUT",
       "/v1/portals/{portalId}/packages/unarchive",
       "body?:criteria path:portalId",
       "X-User-Token",
       {"200 record:ArchivedPackage"}},

      {"GetPortalPackagesPaged",
       Op<&Vusk::PortalPackagesPaged, &portal_packages_paged::ClientService::GetPortalPackagesPaged>(),
       "GET",
       "/v1.1/portals/{portalId}/packages",
       "time?:created_at_end time?:created_at_start int?:limit text:name int?:page path:portalId text:sender "
       "text:sort list:status text:tags",
       "X-User-Token",
       {"200 record:PagedPortalPackages"}},

      {"DeletePortal",
       Op<&Vusk::Portals, &portals::ClientService::DeletePortal>(),
       "DELETE",
       "/v1/portals/{portalId}",
       "path:portalId",
       "X-User-Token",
       {"204"}},
      {"GetPortal",
       Op<&Vusk::Portals, &portals::ClientService::GetPortal>(),
       "GET",
       "/v1/portals/{portalId}",
       "path:portalId",
       "X-Access-Code",
       {"200 record:PortalWithFields"}},
      {"UpdatePortal",
       Op<&Vusk::Portals, &portals::ClientService::UpdatePortal, &portals::UpdatePortalParams::Portal>(),
       "PUT",
       "/v1/portals/{portalId}",
       "body?:portal path:portalId",
       "X-User-Token",
       {"200 record:Portal"}},

      {"ValidatePromotionCode",
       Op<&Vusk::Promotions, &promotions::ClientService::ValidatePromotionCode>(),
       "GET",
       "/v1/promotions/code/validate/{promoCode}",
       "path:promoCode",
       "",
       {"204"}},

      {"DeleteSamlConfig",
       Op<&Vusk::SsoSaml, &sso_saml::ClientService::DeleteSamlConfig>(),
       "DELETE",
       "/v1/sso/saml/{samlConfigId}",
       "path:samlConfigId",
       "X-User-Token",
       {"204"}},
      {"GetSamlConfig",
       Op<&Vusk::SsoSaml, &sso_saml::ClientService::GetSamlConfig>(),
       "GET",
       "/v1/sso/saml/{samlConfigId}",
       "path:samlConfigId",
       "X-User-Token",
       {"200 record:SAMLConfig"}},
      {"InitSignOn",
       Op<&Vusk::SsoSaml, &sso_saml::ClientService::InitSignOn>(),
       "GET",
       "/v1/sso/init/{ssoConfigId}",
       "text:client_type path:ssoConfigId",
       "X-User-Token",
       {"200 record:SignOnPayload"}},
      {"UpdateSamlConfig",
       Op<&Vusk::SsoSaml, &sso_saml::ClientService::UpdateSamlConfig,
          &sso_saml::UpdateSamlConfigParams::UpdateSamlConfigPayload>(),
       "PUT",
       "/v1/sso/saml/{samlConfigId}",
       "path:samlConfigId body?:updateSamlConfigPayload",
       "X-User-Token",
       {"200 record:SAMLConfig"}},

      {"GetPortalBySubdomain",
       Op<&Vusk::Subdomains, &subdomains::ClientService::GetPortalBySubdomain>(),
       "GET",
       "/v1/subdomains/portals/{subdomain}",
       "path:subdomain",
       "",
       {"200 record:SubdomainPortal"}},
      {"GetTeamBySubdomain",
       Op<&Vusk::Subdomains, &subdomains::ClientService::GetTeamBySubdomain>(),
       "GET",
       "/v1/subdomains/teams/{subdomain}",
       "path:subdomain",
       "",
       {"200 record:SubdomainTeam"}},

      {"CreateCheckout",
       Op<&Vusk::Subscription, &subscription::ClientService::CreateCheckout>(),
       "POST",
       "/v1/teams/{teamId}/subscription/checkout",
       "path:teamId",
       "X-User-Token",
       {"204"}},
      {"DeleteTeamSubscription",
       Op<&Vusk::Subscription, &subscription::ClientService::DeleteTeamSubscription,
          &subscription::DeleteTeamSubscriptionParams::Data>(),
       "DELETE",
       "/v1/teams/{teamId}/subscription",
       "body:data path:teamId",
       "X-User-Token",
       {"204"}},
      {"GetTeamSubscription",
       Op<&Vusk::Subscription, &subscription::ClientService::GetTeamSubscription>(),
       "GET",
       "/v1/teams/{teamId}/subscription",
       "path:teamId",
       "X-User-Token",
       {"200 record:TeamSubscription"}},
      {"GetTeamSubscriptionOfferings",
       Op<&Vusk::Subscription, &subscription::ClientService::GetTeamSubscriptionOfferings>(),
       "GET",
       "/v1/teams/{teamId}/subscription/offerings",
       "path:teamId",
       "X-User-Token",
       {"200 list:TeamSubscriptionOffering"}},

      {"ChangeSubscriptionPlan",
       Op<&Vusk::SubscriptionPlan, &subscription_plan::ClientService::ChangeSubscriptionPlan,
          &subscription_plan::ChangeSubscriptionPlanParams::ChangePlan>(),
       "PUT",
       "/v1/teams/{teamId}/subscription/plan",
       "body?:changePlan path:teamId",
       "X-User-Token",
       {"204"}},

      {"GetSystemConfig",
       Op<&Vusk::System, &system::ClientService::GetSystemConfig>(),
       "GET",
       "/v1/system/config",
       "",
       "",
       {"200 record:SystemConfig"},
       true},
      {"GetSystemValidationRules",
       Op<&Vusk::System, &system::ClientService::GetSystemValidationRules>(),
       "GET",
       "/v1/system/validation",
       "",
       "",
       {"200 record:ValidationConfig"},
       true},
      {"GetSystemVersion",
       Op<&Vusk::System, &system::ClientService::GetSystemVersion>(),
       "GET",
       "/v1/system/version",
       "",
       "",
       {"200 record:SystemVersion"},
       true},

      {"DeleteTag",
       Op<&Vusk::Tags, &tags::ClientService::DeleteTag>(),
       "DELETE",
       "/v1/tags/{tagId}",
       "path:tagId",
       "X-User-Token",
       {"204"}},

      {"CreateAPIKeys",
       Op<&Vusk::TeamAPIKeys, &team_api_keys::ClientService::CreateAPIKeys,
          &team_api_keys::CreateAPIKeysParams::APIKeys>(),
       "POST",
       "/v1/teams/{teamId}/api_keys",
       "body?:apiKeys path:teamId",
       "X-User-Token",
       {"201 record:TeamAPIKey"}},
      {"GetAPIKeys",
       Op<&Vusk::TeamAPIKeys, &team_api_keys::ClientService::GetAPIKeys>(),
       "GET",
       "/v1/teams/{teamId}/api_keys",
       "path:teamId",
       "X-User-Token",
       {"200 list:TeamAPIKey"}},

      {"GetTeamBillingHistory",
       Op<&Vusk::TeamBilling, &team_billing::ClientService::GetTeamBillingHistory>(),
       "GET",
       "/v1/teams/{teamId}/billing-history",
       "path:teamId",
       "X-User-Token",
       {"200 list:BillingHistoryEntry"}},

      {"CreateCloudConnection",
       Op<&Vusk::TeamCloudConnections, &team_cloud_connections::ClientService::CreateCloudConnection,
          &team_cloud_connections::CreateCloudConnectionParams::Connection>(),
       "POST",
       "/v1/teams/{teamId}/cloud_connections",
       "body?:connection path:teamId",
       "X-User-Token",
       {"201 record:TeamCloudConnection"}},
      {"GetCloudConnections",
       Op<&Vusk::TeamCloudConnections, &team_cloud_connections::ClientService::GetCloudConnections>(),
       "GET",
       "/v1/teams/{teamId}/cloud_connections",
       "path:teamId",
       "X-User-Token",
       {"200 list:TeamCloudConnection"}},

      {"GetTeamAddonCredit",
       Op<&Vusk::TeamCredits, &team_credits::ClientService::GetTeamAddonCredit>(),
       "GET",
       "/v1/teams/{teamId}/credit_addons/{addonId}",
       "path:addonId path:teamId",
       "X-User-Token",
       {"200 record:TeamCredit"}},
      {"GetTeamAddonCredits",
       Op<&Vusk::TeamCredits, &team_credits::ClientService::GetTeamAddonCredits>(),
       "GET",
       "/v1/teams/{teamId}/credit_addons",
       "path:teamId",
       "X-User-Token",
       {"200 list:TeamCredit"}},
      {"UpdateTeamAddonCredit",
       Op<&Vusk::TeamCredits, &team_credits::ClientService::UpdateTeamAddonCredit,
          &team_credits::UpdateTeamAddonCreditParams::Settings>(),
       "PUT",
       "/v1/teams/{teamId}/credit_addons/{addonId}",
       "path:addonId body?:settings path:teamId",
       "X-User-Token",
       {"200 record:TeamCredit"}},

      {"CreateCustomWebhook",
       Op<&Vusk::TeamCustomWebhooks, &team_custom_webhooks::ClientService::CreateCustomWebhook,
          &team_custom_webhooks::CreateCustomWebhookParams::CustomWebhook>(),
       "POST",
       "/v1/teams/{teamId}/custom_webhooks",
       "body?:customWebhook path:teamId",
       "X-User-Token",
       {"201 record:TeamCustomWebhook"}},
      {"GetCustomWebhooks",
       Op<&Vusk::TeamCustomWebhooks, &team_custom_webhooks::ClientService::GetCustomWebhooks>(),
       "GET",
       "/v1/teams/{teamId}/custom_webhooks",
       "path:teamId",
       "X-User-Token",
       {"200 list:TeamCustomWebhook"}},

      {"CreateTeamDomain",
       Op<&Vusk::TeamDomains, &team_domains::ClientService::CreateTeamDomain,
          &team_domains::CreateTeamDomainParams::Domain>(),
       "POST",
       "/v1/teams/{teamId}/domains",
       "body?:domain path:teamId",
       "X-User-Token",
       {"201 record:Domain"}},
      {"GetTeamDomains",
       Op<&Vusk::TeamDomains, &team_domains::ClientService::GetTeamDomains>(),
       "GET",
       "/v1/teams/{teamId}/domains",
       "path:teamId",
       "X-User-Token",
       {"200 list:Domain"}},

      {"AcceptTeamInvitation",
       Op<&Vusk::TeamInvites, &team_invites::ClientService::AcceptTeamInvitation,
          &team_invites::AcceptTeamInvitationParams::User>(),
       "PUT",
       "/v1/teams/invites/{id}",
       "path:id query:secret body?:user",
       "",
       {"200 record:AcceptTeamInvitationOKBody"}},
      {"GetTeamInvitation",
       Op<&Vusk::TeamInvites, &team_invites::ClientService::GetTeamInvitation>(),
       "GET",
       "/v1/teams/invites/{id}",
       "path:id query:secret",
       "",
       {"200 record:GetTeamInvitationOKBody"}},

      {"CreateTeamMember",
       Op<&Vusk::TeamMembers, &team_members::ClientService::CreateTeamMember,
          &team_members::CreateTeamMemberParams::Invite>(),
       "POST",
       "/v1/teams/{teamId}/members",
       "body?:invite path:teamId",
       "X-User-Token",
       {"201 list:TeamMember"}},
      {"DeleteTeamMember",
       Op<&Vusk::TeamMembers, &team_members::ClientService::DeleteTeamMember>(),
       "DELETE",
       "/v1/teams/{teamId}/members/{memberId}",
       "path:memberId path:teamId",
       "X-User-Token",
       {"204"}},
      {"GetTeamMember",
       Op<&Vusk::TeamMembers, &team_members::ClientService::GetTeamMember>(),
       "GET",
       "/v1/teams/{teamId}/members/{memberId}",
       "path:memberId path:teamId",
       "X-User-Token",
       {"200 record:TeamMember"}},
      {"GetTeamMembers",
       Op<&Vusk::TeamMembers, &team_members::ClientService::GetTeamMembers>(),
       "GET",
       "/v1/teams/{teamId}/members",
       "path:teamId",
       "X-User-Token",
       {"200 list:TeamMember"}},
      {"UpdateTeamMember",
       Op<&Vusk::TeamMembers, &team_members::ClientService::UpdateTeamMember,
          &team_members::UpdateTeamMemberParams::Member>(),
       "PUT",
       "/v1/teams/{teamId}/members/{memberId}",
       "body?:member path:memberId path:teamId",
       "X-User-Token",
       {"200 record:TeamMember"}},

      {"GetTeamMembershipSettings",
       Op<&Vusk::TeamMembershipSettings,
          &team_membership_settings::ClientService::GetTeamMembershipSettings>(),
       "GET",
       "/v1/teams/{teamId}/members/{memberId}/settings",
       "path:memberId path:teamId",
       "X-User-Token",
       {"200 record:GetTeamMembershipSettingsOKBody"}},
      {"UpdateTeamMembershipSettings",
       Op<&Vusk::TeamMembershipSettings,
          &team_membership_settings::ClientService::UpdateTeamMembershipSettings,
          &team_membership_settings::UpdateTeamMembershipSettingsParams::Settings>(),
       "PUT",
       "/v1/teams/{teamId}/members/{memberId}/settings",
       "path:memberId body?:settings path:teamId",
       "X-User-Token",
       {"200 record:TeamMembershipSettings"}},

      {"ArchiveTeamPackages",
       Op<&Vusk::TeamPackages, &team_packages::ClientService::ArchiveTeamPackages,
          &team_packages::ArchiveTeamPackagesParams::Criteria>(),
       "PUT",
       "/v1/teams/{teamId}/packages/archive",
       "body?:criteria path:teamId",
       "X-User-Token",
       {"200 record:ArchivedPackage"}},
      {"CreateTeamPackage",
       Op<&Vusk::TeamPackages, &team_packages::ClientService::CreateTeamPackage,
          &team_packages::CreateTeamPackageParams::Package>(),
       "POST",
       "/v1/teams/{teamId}/packages",
       "body?:package path:teamId",
       "X-User-Token",
       {"201 record:TeamPackage"}},
      {"GetTeamFullPackage",
       Op<&Vusk::TeamPackages, &team_packages::ClientService::GetTeamFullPackage>(),
       "GET",
       "/v1.1/teams/{teamId}/packages/{packageId}",
       "path:packageId path:teamId",
       "X-User-Token",
       {"200 record:FullPackage"}},
      {"GetTeamPackage",
       Op<&Vusk::TeamPackages, &team_packages::ClientService::GetTeamPackage>(),
       "GET",
       "/v1/teams/{teamId}/packages/{packageId}",
       "path:packageId path:teamId",
       "X-User-Token",
       {"200 record:SentPackage"}},
      {"GetTeamPackages",
       Op<&Vusk::TeamPackages, &team_packages::ClientService::GetTeamPackages>(),
       "GET",
       "/v1/teams/{teamId}/packages",
       "int?:archived int?:expired int?:finalized int?:new path:teamId",
       "X-User-Token",
       {"200 list:SentPackage"}},
      {"UnarchiveTeamPackages",
       Op<&Vusk::TeamPackages, &team_packages::ClientService::UnarchiveTeamPackages,
          &team_packages::UnarchiveTeamPackagesParams::Criteria>(),
       "PUT",
       "/v1/teams/{teamId}/packages/unarchive",
       "body?:criteria path:teamId",
       "X-User-Token",
       {"200 record:ArchivedPackage"}},

      {"GetTeamPackagesPaged",
       Op<&Vusk::TeamPackagesPaged, &team_packages_paged::ClientService::GetTeamPackagesPaged>(),
       "GET",
       "/v1.1/teams/{teamId}/packages",
       "time?:created_at_end time?:created_at_start int?:limit text:name int?:page text:sender text:sort "
       "list:status text:tags path:teamId text:teamspaces",
       "X-User-Token",
       {"200 record:PagedSentPackages"}},

      {"CreatePolicy",
       Op<&Vusk::TeamPolicy, &team_policy::ClientService::CreatePolicy,
          &team_policy::CreatePolicyParams::Policy>(),
       "POST",
       "/v1/teams/{teamId}/policies",
       "body?:policy path:teamId",
       "X-User-Token",
       {"201 record:TeamPolicy"}},
      {"DeletePolicy",
       Op<&Vusk::TeamPolicy, &team_policy::ClientService::DeletePolicy>(),
       "DELETE",
       "/v1/teams/{teamId}/policies/{policyKey}",
       "path:policyKey path:teamId",
       "X-User-Token",
       {"204"}},
      {"GetPolicies",
       Op<&Vusk::TeamPolicy, &team_policy::ClientService::GetPolicies>(),
       "GET",
       "/v1/teams/{teamId}/policies",
       "path:teamId",
       "X-User-Token",
       {"200 list:TeamPolicy"}},
      {"GetPolicy",
       Op<&Vusk::TeamPolicy, &team_policy::ClientService::GetPolicy>(),
       "GET",
       "/v1/teams/{teamId}/policies/{policyKey}",
       "path:policyKey path:teamId",
       "X-User-Token",
       {"200 record:TeamPolicy"}},
      {"UpdatePolicy",
       Op<&Vusk::TeamPolicy, &team_policy::ClientService::UpdatePolicy,
          &team_policy::UpdatePolicyParams::Policy>(),
       "PUT",
       "/v1/teams/{teamId}/policies/{policyKey}",
       "body?:policy path:policyKey path:teamId",
       "X-User-Token",
       {"200 record:TeamPolicy"}},

      {"DeletePolicyRule",
       Op<&Vusk::TeamPolicyRules, &team_policy_rules::ClientService::DeletePolicyRule>(),
       "DELETE",
       "/v1/teams/{teamId}/policies/{policyKey}/rules/{ruleKey}",
       "path:policyKey path:ruleKey path:teamId",
       "X-User-Token",
       {"204"}},
      {"GetPolicyRule",
       Op<&Vusk::TeamPolicyRules, &team_policy_rules::ClientService::GetPolicyRule>(),
       "GET",
       "/v1/teams/{teamId}/policies/{policyKey}/rules/{ruleKey}",
       "path:policyKey path:ruleKey path:teamId",
       "X-User-Token",
       {"200 record:TeamPolicyRule"}},
      {"GetPolicyRules",
       Op<&Vusk::TeamPolicyRules, &team_policy_rules::ClientService::GetPolicyRules>(),
       "GET",
       "/v1/teams/{teamId}/policies/{policyKey}/rules",
       "path:policyKey path:teamId",
       "X-User-Token",
       {"200 list:TeamPolicyRule"}},
      {"UpdatePolicyRule",
       Op<&Vusk::TeamPolicyRules, &team_policy_rules::ClientService::UpdatePolicyRule,
          &team_policy_rules::UpdatePolicyRuleParams::Rule>(),
       "PUT",
       "/v1/teams/{teamId}/policies/{policyKey}/rules/{ruleKey}",
       "path:policyKey body?:rule path:ruleKey path:teamId",
       "X-User-Token",
       {"200 record:TeamPolicyRule"}},

      {"ArchiveInboxPackages",
       Op<&Vusk::TeamPortalPackages, &team_portal_packages::ClientService::ArchiveInboxPackages,
          &team_portal_packages::ArchiveInboxPackagesParams::Criteria>(),
       "PUT",
       "/v1/teams/{teamId}/inbox/archive",
       "body?:criteria path:teamId",
       "X-User-Token",
       {"200 record:ArchivedPackage"}},
      {"GetTeamPortalPackages",
       Op<&Vusk::TeamPortalPackages, &team_portal_packages::ClientService::GetTeamPortalPackages>(),
       "GET",
       "/v1/teams/{teamId}/inbox",
       "int?:archived int?:expired int?:finalized int?:new text:tags path:teamId text:teamspaces",
       "X-User-Token",
       {"200 list:InboxPackage"}},
      {"UnarchiveInboxPackages",
       Op<&Vusk::TeamPortalPackages, &team_portal_packages::ClientService::UnarchiveInboxPackages,
          &team_portal_packages::UnarchiveInboxPackagesParams::Criteria>(),
       "PUT",
       "/v1/teams/{teamId}/inbox/unarchive",
       "body?:criteria path:teamId",
       "X-User-Token",
       {"200 record:ArchivedPackage"}},

      {"GetTeamPortalPackagesPaged",
       Op<&Vusk::TeamPortalPackagesPaged,
          &team_portal_packages_paged::ClientService::GetTeamPortalPackagesPaged>(),
       "GET",
       "/v1.1/teams/{teamId}/inbox",
       "time?:created_at_end time?:created_at_start int?:limit text:name int?:page text:portal text:sender "
       "text:sort list:status text:tags path:teamId text:teamspaces",
       "X-User-Token",
       {"200 record:PagedInboxPackages"}},

      {"CreatePortal",
       Op<&Vusk::TeamPortals, &team_portals::ClientService::CreatePortal,
          &team_portals::CreatePortalParams::Portal>(),
       "POST",
       "/v1/teams/{teamId}/portals",
       "body?:portal path:teamId",
       "X-User-Token",
       {"201 record:TeamPortal"}},
      {"GetPortals",
       Op<&Vusk::TeamPortals, &team_portals::ClientService::GetPortals>(),
       "GET",
       "/v1/teams/{teamId}/portals",
       "path:teamId",
       "X-User-Token",
       {"200 list:TeamPortal"}},

      {"GetPortalsPaged",
       Op<&Vusk::TeamPortalsPaged, &team_portals_paged::ClientService::GetPortalsPaged>(),
       "GET",
       "/v1.1/teams/{teamId}/portals",
       "int?:limit text:name int?:page text:sort text:subdomain text:tags path:teamId text:teamspaces",
       "X-User-Token",
       {"200 record:PagedTeamPortals"}},

      {"GetTeamSettings",
       Op<&Vusk::TeamSettings, &team_settings::ClientService::GetTeamSettings>(),
       "GET",
       "/v1/teams/{teamId}/settings",
       "path:teamId",
       "X-User-Token",
       {"200 record:GetTeamSettingsOKBody"}},
      {"UpdateTeamSettings",
       Op<&Vusk::TeamSettings, &team_settings::ClientService::UpdateTeamSettings,
          &team_settings::UpdateTeamSettingsParams::Settings>(),
       "PUT",
       "/v1/teams/{teamId}/settings",
       "body?:settings path:teamId",
       "X-User-Token",
       {"200 record:TeamSettings"}},

      {"CreateTag",
       Op<&Vusk::TeamTags, &team_tags::ClientService::CreateTag, &team_tags::CreateTagParams::Tag>(),
       "POST",
       "/v1/teams/{teamId}/tags",
       "body?:tag path:teamId",
       "X-User-Token",
       {"201 record:Tag"}},
      {"GetTeamTags",
       Op<&Vusk::TeamTags, &team_tags::ClientService::GetTeamTags>(),
       "GET",
       "/v1/teams/{teamId}/tags",
       "text:tagName path:teamId",
       "X-User-Token",
       {"200 list:Tag"}},

      {"GetTeamUsage",
       Op<&Vusk::TeamUsage, &team_usage::ClientService::GetTeamUsage>(),
       "GET",
       "/v1/teams/{teamId}/usage",
       "time?:end_date time?:start_date text:tags path:teamId",
       "X-User-Token",
       {"200 list:TeamUsage"}},
      {"GetTeamUsageUpcoming",
       Op<&Vusk::TeamUsage, &team_usage::ClientService::GetTeamUsageUpcoming>(),
       "GET",
       "/v1/teams/{teamId}/usage/upcoming",
       "text:tags path:teamId",
       "X-User-Token",
       {"200 list:TeamUsage"}},

      {"CreateTeam",
       Op<&Vusk::Teams, &teams::ClientService::CreateTeam, &teams::CreateTeamParams::Team>(),
       "POST",
       "/v1/teams",
       "body?:team",
       "X-User-Token",
       {"201 record:TeamWithSubscription"}},
      {"DeleteTeam",
       Op<&Vusk::Teams, &teams::ClientService::DeleteTeam>(),
       "DELETE",
       "/v1/teams/{teamId}",
       "path:teamId",
       "X-User-Token",
       {"204"}},
      {"GetSharableLink",
       Op<&Vusk::Teams, &teams::ClientService::GetSharableLink>(),
       "GET",
       "/v1/teams/{teamId}/join",
       "bool?:rotate path:teamId",
       "X-User-Token",
       {"200 record:GetSharableLinkOKBody"}},
      {"GetSharableLinkInfo",
       Op<&Vusk::Teams, &teams::ClientService::GetSharableLinkInfo,
          &teams::GetSharableLinkInfoParams::UserEmail>(),
       "POST",
       "/v1/teams/{teamId}/sharable-link/{sharableLinkId}",
       "path:sharableLinkId path:teamId body:userEmail",
       "",
       {"200 record:GetSharableLinkInfoOKBody"}},
      {"GetTeam",
       Op<&Vusk::Teams, &teams::ClientService::GetTeam>(),
       "GET",
       "/v1/teams/{teamId}",
       "path:teamId",
       "X-User-Token",
       {"200 record:TeamWithSubscription"}},
      {"GetTeamBrandingFromSharableLink",
       Op<&Vusk::Teams, &teams::ClientService::GetTeamBrandingFromSharableLink>(),
       "GET",
       "/v1/teams/{teamId}/sharable-link/{sharableLinkId}",
       "path:sharableLinkId path:teamId",
       "",
       {"200 record:BasicTeamDetails"}},
      {"GetTeamLimits",
       Op<&Vusk::Teams, &teams::ClientService::GetTeamLimits>(),
       "GET",
       "/v1/teams/{teamId}/limits",
       "path:teamId",
       "X-User-Token",
       {"200 record:TeamLimit"}},
      {"GetTeamStatistics",
       Op<&Vusk::Teams, &teams::ClientService::GetTeamStatistics>(),
       "GET",
       "/v1/teams/{teamId}/statistics",
       "path:teamId",
       "X-User-Token",
       {"200 list:Statistic"}},
      {"JoinFromSharableLink",
       Op<&Vusk::Teams, &teams::ClientService::JoinFromSharableLink,
          &teams::JoinFromSharableLinkParams::Member>(),
       "POST",
       "/v1/teams/{teamId}/join",
       "body?:member query:secret path:teamId",
       "",
       {"201 record:TeamMember"}},
      {"UpdateTeam",
       Op<&Vusk::Teams, &teams::ClientService::UpdateTeam, &teams::UpdateTeamParams::Team>(),
       "PUT",
       "/v1/teams/{teamId}",
       "body?:team path:teamId",
       "X-User-Token",
       {"200 record:TeamWithSubscription"}},

      {"GetTeamsBillingPlans",
       Op<&Vusk::TeamsBillingPlan, &teams_billing_plan::ClientService::GetTeamsBillingPlans>(),
       "GET",
       "/v1/billing/plans",
       "",
       "",
       {"200 list:BillingPlan"}},

      {"CreateTeamMetadataFormTemplate",
       Op<&Vusk::TeamsMetadata, &teams_metadata::ClientService::CreateTeamMetadataFormTemplate,
          &teams_metadata::CreateTeamMetadataFormTemplateParams::Template>(),
       "POST",
       "/v1/teams/{teamId}/forms/templates",
       "path:teamId body?:template",
       "X-User-Token",
       {"201 record:MetadataFormTemplate"}},
      {"GetTeamMetadataFormTemplates",
       Op<&Vusk::TeamsMetadata, &teams_metadata::ClientService::GetTeamMetadataFormTemplates>(),
       "GET",
       "/v1/teams/{teamId}/forms/templates",
       "path:teamId",
       "X-User-Token",
       {"200 list:MetadataFormTemplate"}},

      {"CreateTeamSamlConfig",
       Op<&Vusk::TeamsSso, &teams_sso::ClientService::CreateTeamSamlConfig,
          &teams_sso::CreateTeamSamlConfigParams::SamlConfig>(),
       "POST",
       "/v1/teams/{teamId}/sso/saml",
       "body?:samlConfig path:teamId",
       "X-User-Token",
       {"201 record:SAMLConfig"}},
      {"DeleteTeamSsoConfig",
       Op<&Vusk::TeamsSso, &teams_sso::ClientService::DeleteTeamSsoConfig>(),
       "DELETE",
       "/v1/teams/{teamId}/sso",
       "path:teamId",
       "X-User-Token",
       {"204"}},
      {"GetTeamSamlConfig",
       Op<&Vusk::TeamsSso, &teams_sso::ClientService::GetTeamSamlConfig>(),
       "GET",
       "/v1/teams/{teamId}/sso/saml",
       "path:teamId",
       "X-User-Token",
       {"200 record:SAMLConfig"}},
      {"GetTeamSsoConfig",
       Op<&Vusk::TeamsSso, &teams_sso::ClientService::GetTeamSsoConfig>(),
       "GET",
       "/v1/teams/{teamId}/sso",
       "path:teamId",
       "X-User-Token",
       {"200 record:SSOConfig"}},
      {"SetTeamSsoConfig",
       Op<&Vusk::TeamsSso, &teams_sso::ClientService::SetTeamSsoConfig,
          &teams_sso::SetTeamSsoConfigParams::SsoConfig>(),
       "PUT",
       "/v1/teams/{teamId}/sso",
       "body?:ssoConfig path:teamId",
       "X-User-Token",
       {"200 record:SSOConfig"}},

      {"AddTeamspaceMembership",
       Op<&Vusk::Teamspaces, &teamspaces::ClientService::AddTeamspaceMembership,
          &teamspaces::AddTeamspaceMembershipParams::Memberships>(),
       "POST",
       "/v1/spaces/{teamspaceId}/members",
       "body?:memberships path:teamspaceId",
       "X-User-Token",
       {"201 list:TeamMember"}},
      {"CreateTeamspace",
       Op<&Vusk::Teamspaces, &teamspaces::ClientService::CreateTeamspace,
          &teamspaces::CreateTeamspaceParams::Teamspace>(),
       "POST",
       "/v1/teams/{teamId}/spaces",
       "path:teamId body?:teamspace",
       "X-User-Token",
       {"201 record:Teamspace"}},
      {"DeleteTeamspace",
       Op<&Vusk::Teamspaces, &teamspaces::ClientService::DeleteTeamspace>(),
       "DELETE",
       "/v1/spaces/{teamspaceId}",
       "path:teamspaceId",
       "X-User-Token",
       {"204"}},
      {"DeleteTeamspaceMembership",
       Op<&Vusk::Teamspaces, &teamspaces::ClientService::DeleteTeamspaceMembership>(),
       "DELETE",
       "/v1/spaces/{teamspaceId}/members/{membershipId}",
       "path:membershipId path:teamspaceId",
       "X-User-Token",
       {"204"}},
      {"GetTeamspace",
       Op<&Vusk::Teamspaces, &teamspaces::ClientService::GetTeamspace>(),
       "GET",
       "/v1/spaces/{teamspaceId}",
       "path:teamspaceId",
       "X-User-Token",
       {"200 record:Teamspace"}},
      {"GetTeamspaceMembers",
       Op<&Vusk::Teamspaces, &teamspaces::ClientService::GetTeamspaceMembers>(),
       "GET",
       "/v1/spaces/{teamspaceId}/members",
       "path:teamspaceId",
       "X-User-Token",
       {"200 list:TeamMember"}},
      {"GetTeamspacePackages",
       Op<&Vusk::Teamspaces, &teamspaces::ClientService::GetTeamspacePackages>(),
       "GET",
       "/v1.1/spaces/{teamspaceId}/packages",
       "time?:created_at_end time?:created_at_start int?:limit text:name int?:page text:portal text:sender "
       "text:sort list:status text:tags path:teamspaceId",
       "X-User-Token",
       {"200 record:PagedInboxPackages"}},
      {"GetTeamspaces",
       Op<&Vusk::Teamspaces, &teamspaces::ClientService::GetTeamspaces>(),
       "GET",
       "/v1.1/teams/{teamId}/spaces",
       "int?:limit text:name int?:page path:teamId",
       "X-User-Token",
       {"200 record:PagedTeamspaces"}},
      {"UpdateTeamspace",
       Op<&Vusk::Teamspaces, &teamspaces::ClientService::UpdateTeamspace,
          &teamspaces::UpdateTeamspaceParams::Teamspace>(),
       "PUT",
       "/v1/spaces/{teamspaceId}",
       "body?:teamspace path:teamspaceId",
       "X-User-Token",
       {"200 record:Teamspace"}},

      {"CreatePackageTransferToStorage",
       Op<&Vusk::TransferToStorage, &transfer_to_storage::ClientService::CreatePackageTransferToStorage,
          &transfer_to_storage::CreatePackageTransferToStorageParams::Transfer>(),
       "POST",
       "/v1/packages/{packageId}/transfer",
       "path:packageId body?:transfer",
       "X-User-Token",
       {"201 record:TransferDetails"}},
      {"GetPackageTransfersToStorage",
       Op<&Vusk::TransferToStorage, &transfer_to_storage::ClientService::GetPackageTransfersToStorage>(),
       "GET",
       "/v1/packages/{packageId}/transfer",
       "path:packageId",
       "X-User-Token",
       {"200 list:TransferSimpleDetails"}},

      {"DeleteCurrentUserEmailRecord",
       Op<&Vusk::User, &user::ClientService::DeleteCurrentUserEmailRecord>(),
       "DELETE",
       "/v1/user/emails/{emailId}",
       "path:emailId",
       "X-User-Token",
       {"204"}},
      {"GetCurrentUser",
       Op<&Vusk::User, &user::ClientService::GetCurrentUser>(),
       "GET",
       "/v1/user",
       "",
       "X-User-Token",
       {"200 record:GetCurrentUserOKBody"}},
      // A UserEmailHistory is the list of UserEmailRecord.
      {"GetCurrentUserEmailHistory",
       Op<&Vusk::User, &user::ClientService::GetCurrentUserEmailHistory>(),
       "GET",
       "/v1/user/emails",
       "",
       "X-User-Token",
       {"200 list:UserEmailRecord"}},
      {"GetCurrentUserStatistics",
       Op<&Vusk::User, &user::ClientService::GetCurrentUserStatistics>(),
       "GET",
       "/v1/user/statistics",
       "",
       "X-User-Token",
       {"200 list:Statistic"}},
      {"GetCurrentUserTeam",
       Op<&Vusk::User, &user::ClientService::GetCurrentUserTeam>(),
       "GET",
       "/v1/user/teams/{teamId}",
       "path:teamId",
       "X-User-Token",
       {"200 record:UserTeamMembership"}},
      {"GetCurrentUserTeams",
       Op<&Vusk::User, &user::ClientService::GetCurrentUserTeams>(),
       "GET",
       "/v1/user/teams",
       "",
       "X-User-Token",
       {"200 list:UserTeamMembership"}},
      {"ResendConfirmCurrentUserEmail",
       Op<&Vusk::User, &user::ClientService::ResendConfirmCurrentUserEmail>(),
       "PUT",
       "/v1/user/email/resend",
       "",
       "X-User-Token",
       {"204"}},
      {"UpdateCurrentUser",
       Op<&Vusk::User, &user::ClientService::UpdateCurrentUser, &user::UpdateCurrentUserParams::User>(),
       "PUT",
       "/v1/user",
       "body?:user",
       "X-User-Token",
       {"200 record:User"}},
      {"UpdateCurrentUserEmail",
       Op<&Vusk::User, &user::ClientService::UpdateCurrentUserEmail,
          &user::UpdateCurrentUserEmailParams::User>(),
       "PUT",
       "/v1/user/email",
       "body:user",
       "X-User-Token",
       {"204"}},
      {"UpdateCurrentUserPassword",
       Op<&Vusk::User, &user::ClientService::UpdateCurrentUserPassword,
          &user::UpdateCurrentUserPasswordParams::User>(),
       "POST",
       "/v1/user/password",
       "body:user",
       "X-User-Token",
       {"200"}},

      {"GetCurrentUserSettings",
       Op<&Vusk::UserSettings, &user_settings::ClientService::GetCurrentUserSettings>(),
       "GET",
       "/v1/user/settings",
       "",
       "X-User-Token",
       {"200 record:GetCurrentUserSettingsOKBody"}},
      {"GetUserSettings",
       Op<&Vusk::UserSettings, &user_settings::ClientService::GetUserSettings>(),
       "GET",
       "/v1/users/{userId}/settings",
       "path:userId",
       "X-User-Token",
       {"200 record:GetUserSettingsOKBody"}},
      {"UpdateCurrentUserSettings",
       Op<&Vusk::UserSettings, &user_settings::ClientService::UpdateCurrentUserSettings,
          &user_settings::UpdateCurrentUserSettingsParams::Settings>(),
       "PUT",
       "/v1/user/settings",
       "body?:settings",
       "X-User-Token",
       {"200 record:UserSettings"}},
      {"UpdateUserSettings",
       Op<&Vusk::UserSettings, &user_settings::ClientService::UpdateUserSettings,
          &user_settings::UpdateUserSettingsParams::Settings>(),
       "PUT",
       "/v1/users/{userId}/settings",
       "body?:settings path:userId",
       "X-User-Token",
       {"200 record:UserSettings"}},

      {"ConfirmUserEmailAddress",
       Op<&Vusk::Users, &users::ClientService::ConfirmUserEmailAddress,
          &users::ConfirmUserEmailAddressParams::Request>(),
       "POST",
       "/v1/users/email/confirm",
       "body:request",
       "",
       {"204"}},
      {"CreateUser",
       Op<&Vusk::Users, &users::ClientService::CreateUser, &users::CreateUserParams::User>(),
       "POST",
       "/v1/users",
       "body?:user",
       "",
       {"201 record:CreateUserCreatedBody"}},
      {"GetUser",
       Op<&Vusk::Users, &users::ClientService::GetUser>(),
       "GET",
       "/v1/users/{userId}",
       "path:userId",
       "X-User-Token",
       {"200 record:GetUserOKBody"}},
      {"GetUserStatistics",
       Op<&Vusk::Users, &users::ClientService::GetUserStatistics>(),
       "GET",
       "/v1/users/{userId}/statistics",
       "path:userId",
       "X-User-Token",
       {"200 list:Statistic"}},
      {"GetUserTeam",
       Op<&Vusk::Users, &users::ClientService::GetUserTeam>(),
       "GET",
       "/v1/users/{userId}/teams/{teamId}",
       "path:teamId path:userId",
       "X-User-Token",
       {"200 record:UserTeamMembership"}},
      {"GetUserTeams",
       Op<&Vusk::Users, &users::ClientService::GetUserTeams>(),
       "GET",
       "/v1/users/{userId}/teams",
       "path:userId",
       "X-User-Token",
       {"200 list:UserTeamMembership"}},
      {"RequestPasswordResetEmail",
       Op<&Vusk::Users, &users::ClientService::RequestPasswordResetEmail,
          &users::RequestPasswordResetEmailParams::Request>(),
       "POST",
       "/v1/users/password/reset/send",
       "body:request",
       "",
       {"202"}},
      {"ResendConfirmUserEmail",
       Op<&Vusk::Users, &users::ClientService::ResendConfirmUserEmail>(),
       "PUT",
       "/v1/users/{userId}/email/resend",
       "path:userId",
       "X-User-Token",
       {"204"}},
      {"ResetPassword",
       Op<&Vusk::Users, &users::ClientService::ResetPassword, &users::ResetPasswordParams::Request>(),
       "POST",
       "/v1/users/password/reset",
       "body:request",
       "",
       {"204"}},
      {"UpdateUser",
       Op<&Vusk::Users, &users::ClientService::UpdateUser, &users::UpdateUserParams::User>(),
       "PUT",
       "/v1/users/{userId}",
       "body?:user path:userId",
       "X-User-Token",
       {"200 record:User"}},
      {"UpdateUserEmail",
       Op<&Vusk::Users, &users::ClientService::UpdateUserEmail, &users::UpdateUserEmailParams::User>(),
       "PUT",
       "/v1/users/{userId}/email",
       "body:user path:userId",
       "X-User-Token",
       {"204"}},
      {"UpdateUserPassword",
       Op<&Vusk::Users, &users::ClientService::UpdateUserPassword, &users::UpdateUserPasswordParams::User>(),
       "POST",
       "/v1/users/{userId}/password",
       "body:user path:userId",
       "X-User-Token",
       {"200"}},
  };
  // One after the other on the same server, which Check depends on: it sets the route before each
  // call and counts requests from its own start, so rows running side by side would disturb each
  // other.
  for (const auto& r : rows) Check(r);
}

}  // namespace
}  // namespace vusk::client
