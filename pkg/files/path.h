#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "pkg/base/failure.h"
#include "pkg/base/result.h"

namespace vusk::files {

// Lexical clean of a slash-separated path: repeated slashes collapse, "." parts go, ".." takes
// away the part before it (at the root it goes), a trailing slash goes; "" becomes ".".
std::string CleanPath(std::string_view path);

// A folder name made of a package name: every "../" removed, the path cleaned, every "/"
// removed, blanks trimmed at both ends. " a/b/../c " gives "abc".
std::string RemoveIllegalPathCharacters(std::string_view input);

// A package path cleaned part by part with RemoveIllegalPathCharacters and joined again. ".."
// parts survive and are resolved by the join, so the result may begin with "..": join it to a
// local folder only with SafeJoin.
std::string CleanPackagePath(std::string_view input);

// Whether dir lies at or below prefix, compared by whole "/"-separated parts: /a/b/c has the
// prefix /a/b, but not /a/bc, nor /a/b/ (whose last part is empty).
bool DirHasPrefix(std::string_view dir, std::string_view prefix);

// The one way to put a name that comes from outside (the backend's package paths and names,
// automation names) below a local folder. name is a relative path; it is refused when it is
// absolute, empty, holds an empty, "." or ".." part or a NUL byte, or when the joined path
// would not lie below dest by whole parts. Gives the cleaned joined path, or the refusal.
base::Result<std::string> SafeJoin(std::string_view dest, std::string_view name);

// The longest name of one folder entry on the file systems files are written to (NAME_MAX).
inline constexpr size_t kMaxNameBytes = 255;

// name cut to at most max bytes, never inside a UTF-8 sequence.
std::string CutName(std::string_view name, size_t max);

// "stem (n)ext", ext being name's part from its last "." (none without one): the name a file
// takes when name is taken. The stem is shortened so that the whole stays a legal name.
std::string NumberedName(std::string_view name, int n);

}  // namespace vusk::files
