#include "tolvey/font/testing/oracle.h"

#include "tolvey/font/testing/font_testing.h"

namespace tolvey::font_testing {

std::optional<std::string> runOracle(const std::vector<std::string>& args) {
  if (!haveFontTools()) return std::nullopt;
  auto script = readFile(VARNEL_SOURCE_DIR "/tolvey/font/testing/oracle.py");
  if (!script) return std::nullopt;
  return runPython(std::string(script->begin(), script->end()), args);
}

}  // namespace tolvey::font_testing
