#include "internal/platform/flags.h"

#include "internal/platform/format.h"

namespace platform {

std::string* FlagSet::String(const std::string& name, std::string def, std::string usage) {
  Flag f;
  f.usage = std::move(usage);
  f.value = std::make_unique<std::string>(def);
  f.def = std::move(def);
  auto [it, _] = flags_.insert_or_assign(name, std::move(f));
  return it->second.value.get();
}

std::string FlagSet::Usage() const {
  std::string out = Sprintf("Usage of %s:\n", program_);
  for (const auto& [name, f] : flags_) {
    std::string line = "  -" + name + " string";
    line += "\n    \t";
    line += f.usage;
    if (!f.def.empty()) line += Sprintf(" (default %q)", f.def);
    out += line + "\n";
  }
  return out;
}

FlagSet::Outcome FlagSet::Parse(const std::vector<std::string>& args, std::string& err_out) {
  size_t i = 0;
  auto fail = [&](const std::string& msg) {
    err_out = msg + "\n" + Usage();
    return Outcome::kError;
  };
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 2 || a[0] != '-') break;
    size_t dashes = 1;
    if (a[1] == '-') {
      dashes = 2;
      if (a.size() == 2) {  // "--" ends the options
        ++i;
        break;
      }
    }
    std::string name = a.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + a);
    std::string value;
    bool has_value = false;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    auto it = flags_.find(name);
    if (it == flags_.end()) {
      if (name == "help" || name == "h") {
        err_out = Usage();
        return Outcome::kHelp;
      }
      return fail("flag provided but not defined: -" + name);
    }
    if (!has_value) {
      if (i + 1 >= args.size()) return fail("flag needs an argument: -" + name);
      value = args[++i];
    }
    *it->second.value = value;
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return Outcome::kOk;
}

}  // namespace platform
