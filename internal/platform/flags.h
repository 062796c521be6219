// Command-line options in the usual form of the system's console programs:
// "-name value", "--name value", "-name=value"; parsing stops at the first
// argument that is not an option or after "--".
#pragma once

#include <map>
#include <string>
#include <vector>

#include "internal/platform/errors.h"

namespace platform {

class FlagSet {
 public:
  explicit FlagSet(std::string program) : program_(std::move(program)) {}

  // Declares a text option; returns where its value will be stored.
  std::string* String(const std::string& name, std::string def, std::string usage);

  enum class Outcome { kOk, kHelp, kError };
  // Parses the arguments that follow the program name. On kHelp the usage
  // text has been written to `err_out`; on kError the error line and the usage.
  Outcome Parse(const std::vector<std::string>& args, std::string& err_out);

  std::string Usage() const;
  // Arguments left after the options.
  const std::vector<std::string>& Args() const { return rest_; }

 private:
  struct Flag {
    std::string usage;
    std::string def;
    std::unique_ptr<std::string> value;
  };
  std::string program_;
  std::map<std::string, Flag> flags_;
  std::vector<std::string> rest_;
};

}  // namespace platform
