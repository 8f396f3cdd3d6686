#pragma once

#include "pkg/readers/reader.h"

namespace vusk::ctxio {

// A reader that stops once ctx is done: the one context reader of readers, under the name the
// disk and hashing code use.
inline readers::CtxReader NewReader(base::Context ctx, readers::Reader& reader) {
  return readers::NewCtxReader(std::move(ctx), reader);
}

}  // namespace vusk::ctxio
