#include "pkg/jsonmodel/testrecords_test.h"

#include "pkg/jsonmodel/fields.h"

namespace vusk::jsonmodel::testing {

namespace {

constexpr Field kInnerFields[] = {
    F<&Inner::Name>("name", Optional()),
    F<&Inner::Code>("code", Required()),
};

constexpr Field kPresenceFields[] = {
    F<&Presence::OptText>("opt_text", Optional()), F<&Presence::OptInt>("opt_int", Optional()),
    F<&Presence::OptBool>("opt_bool", Optional()), F<&Presence::OptNum>("opt_num", Optional()),
    F<&Presence::OptTime>("opt_time", Optional()), F<&Presence::OptMap>("opt_map", Optional()),
    F<&Presence::OptList>("opt_list", Optional()), F<&Presence::OptRec>("opt_rec", Optional()),
    F<&Presence::SetText>("set_text", Settable()), F<&Presence::SetBool>("set_bool", Settable()),
    F<&Presence::SetInt>("set_int", Settable()),   F<&Presence::ReqText>("req_text", Required()),
    F<&Presence::ReqTime>("req_time", Required()), F<&Presence::ReqList>("req_list", Required()),
    F<&Presence::AllList>("all_list", Always()),   F<&Presence::AllMap>("all_map", Always()),
    F<&Presence::AllInt>("all_int", Always()),     F<&Presence::Mail>("mail", Optional().Email()),
    F<&Presence::Raw>("raw", Optional()),          F<&Presence::Extra>("extra", Optional()),
};

constexpr std::string_view kKinds[] = {"file", "directory"};
constexpr std::string_view kFormats[] = {"text", "csv"};

constexpr Field kRuledFields[] = {
    F<&Ruled::Limit>("limit", Optional().Min(1).Max(65535)),
    F<&Ruled::Name>("name", Optional().MaxLength(5)),
    F<&Ruled::Short>("short", Optional().MinLength(2)),
    F<&Ruled::Kind>("kind", Settable().Enum(kKinds)),
    F<&Ruled::Mail>("mail", Optional().Email()),
    F<&Ruled::When>("when", Optional()),
    F<&Ruled::Formats>("formats", Always().Enum(kFormats)),
    F<&Ruled::Recipients>("recipients", Optional().Email()),
    F<&Ruled::Items>("items", Optional()),
    F<&Ruled::Tags>("tags", Optional().Unique()),
    F<&Ruled::Done>("done", Settable().ReadOnly()),
    F<&Ruled::Token>("token", Optional().ReadOnly()),
    F<&Ruled::Child>("child", Optional()),
};

constexpr Field kMiddleFields[] = {
    F<&Middle::Leaf>("leaf", Optional()),
};

constexpr Field kOuterFields[] = {
    F<&Outer::Parts>("parts", Always()),
    F<&Outer::Single>("single", Optional()),
};

constexpr Field kOpenFields[] = {
    F<&Open::Code>("code", Required()),
    F<&Open::Msg>("msg", Optional()),
    F<&Open::More>("", Rest()),
};

constexpr std::string_view kMails[] = {"a@b.c", "x"};
constexpr Field kLocalRuledFields[] = {
    F<&LocalRuled::Mail>("mail", Settable().Email().Enum(kMails)),
};
constexpr Field kBackendRuledFields[] = {
    F<&BackendRuled::Mail>("mail", Settable().Email().Enum(kMails)),
};

// A table that misses a member, and one that names a member twice, are refused.
constexpr Field kMissing[] = {F<&Inner::Name>("name", Optional())};
constexpr Field kTwice[] = {F<&Inner::Name>("name", Optional()), F<&Inner::Name>("again", Optional())};
constexpr Field kForeign[] = {F<&Inner::Name>("name", Optional()), F<&Middle::Leaf>("leaf", Optional())};
static_assert(!Covers<Inner>(kMissing));
static_assert(!Covers<Inner>(kTwice));
static_assert(!Covers<Inner>(kForeign));
static_assert(Covers<Inner>(kInnerFields));

}  // namespace

VUSK_JSON_RECORD_DEFINE(Inner, kInnerFields)
VUSK_JSON_RECORD_DEFINE(Presence, kPresenceFields)
VUSK_JSON_RECORD_DEFINE(Ruled, kRuledFields)
VUSK_JSON_RECORD_DEFINE(Middle, kMiddleFields)
VUSK_JSON_RECORD_DEFINE(Outer, kOuterFields)
VUSK_JSON_RECORD_DEFINE(Open, kOpenFields)
VUSK_JSON_RECORD_DEFINE(LocalRuled, kLocalRuledFields, .policy = Policy::kLocal)
VUSK_JSON_RECORD_DEFINE(BackendRuled, kBackendRuledFields)

}  // namespace vusk::jsonmodel::testing
