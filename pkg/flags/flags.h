#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/base/failure.h"

namespace vusk::flags {

// The agent's command-line flags: "-name value", "-name=value" (two dashes work too); a
// boolean is set by "-name" alone or takes true/false after "=", never the next argument.
// Parsing stops at the first non-flag argument or after a lone "--".
class FlagSet {
 public:
  enum class Outcome { kOk, kHelp, kError };

  explicit FlagSet(std::string program) : program_(std::move(program)) {}

  void Bool(std::string name, bool* target, bool def, std::string help);
  void String(std::string name, std::string* target, std::string def, std::string help);
  void Duration(std::string name, std::chrono::nanoseconds* target, std::chrono::nanoseconds def,
                std::string help);
  // A duration that must be above zero: "0s" and negative values are refused like a bad value.
  void PositiveDuration(const std::string& name, std::chrono::nanoseconds* target,
                        std::chrono::nanoseconds def, std::string help);

  bool Defined(std::string_view name) const { return flags_.find(name) != flags_.end(); }

  // Parses the arguments after the program name. For "-h" or "-help" (unless defined) the
  // usage goes to `diag` and the outcome is kHelp; a refused command line writes its message
  // and the usage to `diag` and gives kError.
  Outcome Parse(const std::vector<std::string>& args, std::string& diag);

  // The arguments left after the flags.
  const std::vector<std::string>& Args() const { return rest_; }
  std::string Usage() const;

 private:
  struct Flag {
    bool is_bool = false;
    std::string type;  // shown in the usage: "string", "duration"
    std::string help;
    std::string def_text;  // empty when the default is the zero value
    std::function<base::FailurePtr(std::string_view)> set;
  };
  base::FailurePtr ParseOne(const std::vector<std::string>& args, size_t& i, bool& stop, bool& help);

  std::string program_;
  std::map<std::string, Flag, std::less<>> flags_;
  std::vector<std::string> rest_;
};

}  // namespace vusk::flags
