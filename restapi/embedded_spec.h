#pragma once

// The API document of the local API, made from the operation rows and the model field tables,
// so it cannot drift from what the server routes, binds and writes.

#include <string>
#include <utility>

#include "pkg/base/failure.h"
#include "restapi/operations/vusk_api.h"

namespace vusk::restapi {

// The document's text: made once, then only read.
const std::string& SwaggerJSON();

// Reads the document back as an API document: a JSON object with the version, title and base
// path the API object needs. Failure: the reader's text.
std::pair<operations::Document, base::FailurePtr> LoadSwaggerSpec(const std::string& json);

}  // namespace vusk::restapi
