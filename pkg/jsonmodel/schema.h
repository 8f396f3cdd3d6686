#pragma once

// The OpenAPI 2.0 description of records, made from their field tables, so that an API document
// built from it cannot drift from what the records write, read and check.

#include <cstdint>
#include <string>
#include <vector>

#include "pkg/jsonmodel/fields.h"

namespace vusk::jsonmodel {

// Which side of the API a record stands on: a request that a client sends (its keys are required
// only where its reader checks for them) or an answer that the agent writes (every key it always
// writes is required, so a typed client need not test for it).
enum class Side : uint8_t { kRequest, kAnswer };

// The schema object of a record's definition, as compact JSON. A record is an object with its
// properties in table order and the list of its required keys; a composed record is "allOf" its
// first part and an object of its own properties; a list or map type is an array or an object of
// its entries. Each property carries its type and format, maxLength, minLength, minimum, maximum,
// enum, uniqueItems and readOnly, "x-nullable" when it has an unset state (written as null), and,
// in an answer, "x-omitempty": false when it is always written without being checked for. A text
// or time held by value and always written says what it holds when unset. Records used by a
// property are referenced as "#/definitions/<name>", except inline records, which are described in
// place.
std::string DescribeDefinition(const RecordInfo& info, Side side);

template <class T>
std::string Describe(Side side = Side::kAnswer) {
  return DescribeDefinition(T::Info(), side);
}

// The records that a record's fields hold (under optionals, lists and maps), inline ones included.
std::vector<const RecordInfo*> RecordsUsed(const RecordInfo& info);

}  // namespace vusk::jsonmodel
