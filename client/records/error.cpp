// The field tables of the error body.

#include "client/records/error.h"

#include "pkg/jsonmodel/fields.h"

namespace vusk::client::records {

namespace {

using namespace jsonmodel;

constexpr std::string_view errorErrorsItems0TypeTypePropEnum[] = {"validation_failed", "api_error"};

// Code is text here but a whole number in Error, so the two cannot be compared directly. The
// Rest() row binds the map that takes the unnamed keys.
constexpr Field kErrorErrorsItems0Fields[] = {
    F<&ErrorErrorsItems0::Code>("code", Required()),
    F<&ErrorErrorsItems0::Msg>("msg", Optional()),
    F<&ErrorErrorsItems0::Type>("type", Required().Enum(errorErrorsItems0TypeTypePropEnum)),
    F<&ErrorErrorsItems0::ErrorErrorsItems0AdditionalProperties>("", Rest()),
};

// Code and Message are Required; the list of entries is Optional and carries the Unique rule.
constexpr Field kErrorFields[] = {
    F<&Error::Code>("code", Required()),
    F<&Error::Errors>("errors", Optional().Unique()),
    F<&Error::Message>("message", Required()),
};

}  // namespace

// Only the entry record sets escape_html; Error is defined without it.
VUSK_JSON_RECORD_DEFINE(ErrorErrorsItems0, kErrorErrorsItems0Fields, .escape_html = true)
VUSK_JSON_RECORD_DEFINE(Error, kErrorFields)

}  // namespace vusk::client::records
