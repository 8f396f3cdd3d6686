/*
 * Serves the generated rows from one static array, so the returned span stays valid.
 */
#include "pkg/errors/code_table.h"

#include "pkg/errors/codes.h"

namespace vusk::errors {
namespace {

constexpr CodeInfo kCodes[] = {
#include "code_table.inc"
};

}  // namespace

std::span<const CodeInfo> CodeTable() { return kCodes; }

}  // namespace vusk::errors
