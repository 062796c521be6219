// The build stamp and the version text shown in the printer's banner.
#pragma once

#include <string>

namespace build {

// Set when the program is built: "<unix seconds>-<revision as 40 or 64 hex digits>".
extern std::string Version;

// The version for the banner: "develop" for an empty or "develop" stamp, the
// revision's date in China Standard Time and its short hash for a
// well-formed stamp, else the stamp itself.
std::string DisplayVersion();
std::string DisplayVersionOf(const std::string& stamp);

}  // namespace build
