// The fontTools oracle script of the font tests (oracle.py beside this file).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tolvey::font_testing {

// Runs oracle.py with a command and its arguments; nullopt when python3,
// fontTools or the run fails.
std::optional<std::string> runOracle(const std::vector<std::string>& args);

}  // namespace tolvey::font_testing
