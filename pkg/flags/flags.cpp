#include "pkg/flags/flags.h"

#include <fmt/core.h>

#include "pkg/base/text.h"
#include "pkg/base/time.h"

namespace vusk::flags {

namespace {

bool ParseBool(std::string_view v, bool& out) {
  if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") {
    out = true;
  } else if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False") {
    out = false;
  } else {
    return false;
  }
  return true;
}

}  // namespace

void FlagSet::Bool(std::string name, bool* target, bool def, std::string help) {
  *target = def;
  Flag f{true, "", std::move(help), def ? "true" : "", nullptr};
  f.set = [target](std::string_view v) -> base::FailurePtr {
    if (!ParseBool(v, *target)) return base::NewFailure("parse error");
    return nullptr;
  };
  flags_[std::move(name)] = std::move(f);
}

void FlagSet::String(std::string name, std::string* target, std::string def, std::string help) {
  Flag f{false, "string", std::move(help), def.empty() ? "" : base::Quote(def), nullptr};
  *target = std::move(def);
  f.set = [target](std::string_view v) -> base::FailurePtr {
    target->assign(v);
    return nullptr;
  };
  flags_[std::move(name)] = std::move(f);
}

void FlagSet::Duration(std::string name, std::chrono::nanoseconds* target, std::chrono::nanoseconds def,
                       std::string help) {
  *target = def;
  Flag f{false, "duration", std::move(help), def.count() == 0 ? "" : base::FormatDuration(def), nullptr};
  f.set = [target](std::string_view v) -> base::FailurePtr {
    std::string why;
    auto d = base::ParseDuration(v, &why);
    if (!d) return base::NewFailure(why.empty() ? "parse error" : why);
    *target = *d;
    return nullptr;
  };
  flags_[std::move(name)] = std::move(f);
}

void FlagSet::PositiveDuration(const std::string& name, std::chrono::nanoseconds* target,
                               std::chrono::nanoseconds def, std::string help) {
  Duration(name, target, def, std::move(help));
  Flag& f = flags_.find(name)->second;
  f.set = [parse = std::move(f.set), target](std::string_view v) -> base::FailurePtr {
    const std::chrono::nanoseconds before = *target;
    if (auto err = parse(v)) return err;
    if (target->count() > 0) return nullptr;
    *target = before;
    return base::NewFailure("must be positive");
  };
}

base::FailurePtr FlagSet::ParseOne(const std::vector<std::string>& args, size_t& i, bool& stop, bool& help) {
  const std::string& arg = args[i];
  if (arg.size() < 2 || arg[0] != '-') {
    stop = true;
    return nullptr;
  }
  size_t dashes = 1;
  if (arg[1] == '-') {
    dashes = 2;
    if (arg.size() == 2) {  // "--" ends the flags
      ++i;
      stop = true;
      return nullptr;
    }
  }
  std::string_view name = std::string_view(arg).substr(dashes);
  if (name.empty() || name[0] == '-' || name[0] == '=') return base::NewFailure("bad flag syntax: " + arg);
  ++i;

  bool has_value = false;
  std::string_view value;
  if (size_t eq = name.find('=', 1); eq != std::string_view::npos) {
    value = name.substr(eq + 1);
    name = name.substr(0, eq);
    has_value = true;
  }
  auto it = flags_.find(name);
  if (it == flags_.end()) {
    if (name == "help" || name == "h") {
      help = true;
      return nullptr;
    }
    return base::NewFailure(fmt::format("flag provided but not defined: -{}", name));
  }
  const Flag& flag = it->second;
  if (flag.is_bool) {
    if (!has_value) value = "true";
    if (auto err = flag.set(value)) {
      return base::NewFailure(
          fmt::format("invalid boolean value {} for -{}: {}", base::Quote(value), name, err->Message()));
    }
    return nullptr;
  }
  if (!has_value) {
    if (i >= args.size()) return base::NewFailure(fmt::format("flag needs an argument: -{}", name));
    value = args[i++];
  }
  if (auto err = flag.set(value)) {
    return base::NewFailure(
        fmt::format("invalid value {} for flag -{}: {}", base::Quote(value), name, err->Message()));
  }
  return nullptr;
}

FlagSet::Outcome FlagSet::Parse(const std::vector<std::string>& args, std::string& diag) {
  size_t i = 0;
  while (i < args.size()) {
    bool stop = false, help = false;
    if (auto err = ParseOne(args, i, stop, help)) {
      diag += err->Message() + "\n" + Usage();
      return Outcome::kError;
    }
    if (help) {
      diag += Usage();
      return Outcome::kHelp;
    }
    if (stop) break;
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return Outcome::kOk;
}

std::string FlagSet::Usage() const {
  std::string out = fmt::format("Usage: {} [flags]\n", program_);
  for (const auto& [name, flag] : flags_) {
    out += fmt::format("  -{}{}{}\n", name, flag.type.empty() ? "" : " ", flag.type);
    out += fmt::format("      {}", flag.help);
    if (!flag.def_text.empty()) out += fmt::format(" (default {})", flag.def_text);
    out += "\n";
  }
  return out;
}

}  // namespace vusk::flags
