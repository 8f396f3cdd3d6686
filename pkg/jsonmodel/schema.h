#pragma once

// The OpenAPI 2.0 description of records, made from their field tables, so that an API document
// built from it cannot drift from what the records write, read and check.

#include <string>

#include "pkg/jsonmodel/fields.h"

namespace vusk::jsonmodel {

// The schema object of a record's definition, as compact JSON. A record is an object with its
// properties in table order and the list of its required keys; a composed record is "allOf" its
// first part and an object of its own properties; a list or map type is an array or an object of
// its entries. Each property carries its type and format, maxLength, minLength, minimum, maximum,
// enum, uniqueItems and readOnly, "x-nullable" when it has an unset state (written as null), and
// "x-omitempty": false when it is always written without being required. A text or time held by
// value and always written says what it holds when unset. Records used by a property are referenced as
// "#/definitions/<name>", except inline records, which are described in place.
std::string DescribeDefinition(const RecordInfo& info);

template <class T>
std::string Describe() {
  return DescribeDefinition(T::Info());
}

}  // namespace vusk::jsonmodel
