#pragma once

// The API document of the local API, made from the operation rows and the model field tables,
// so it cannot drift from what the server routes, binds and writes.

#include <string>
#include <utility>

#include "pkg/base/failure.h"
#include "pkg/base/result.h"
#include "restapi/operations/vusk_api.h"

namespace vusk::restapi {

// Where the document says the API answers: "host:port" ("" for a unix socket, where a client
// uses the host it read the document from) and the scheme.
struct ServedAt {
  std::string host = "localhost:8080";
  std::string scheme = "http";
};

// The document's text for an API served at `at`; the server makes it once, at start.
std::string SwaggerJSON(const ServedAt& at);
// The document as served at the default listen address.
const std::string& SwaggerJSON();

// Reads the document back as an API document: a JSON object with the version, title and base
// path the API object needs. Failure: the reader's text.
base::Result<operations::Document> LoadSwaggerSpec(const std::string& json);

}  // namespace vusk::restapi
