#pragma once

// The old name of test::TempDir. New tests include pkg/test/temp_dir.h; this goes once no
// test includes it any more.
#include "pkg/test/temp_dir.h"

namespace vusk::misc {

using test::TempDir;

}  // namespace vusk::misc
