/*
 * Ties the failure and acknowledgement records to their JSON keys, with every key under the
 * AlwaysRO() rule.
 */
#include "pkg/models/common.h"

#include "pkg/models/table.h"

namespace vusk::models {
namespace {
using namespace table;

constexpr Field kErrorFields[] = {
    F<&Error::Code>("code", AlwaysRO()),
    F<&Error::Message>("message", AlwaysRO()),
};
constexpr Field kOKFields[] = {
    F<&OK::Code>("code", AlwaysRO()),
};

}  // namespace

VUSK_MODEL(Error, kErrorFields)
VUSK_MODEL(OK, kOKFields)

}  // namespace vusk::models
