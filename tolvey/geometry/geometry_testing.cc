#include "tolvey/geometry/geometry_testing.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace tolvey::testing {

namespace {

std::string TempPath(const std::string& suffix) {
  static std::mt19937_64 rng(std::random_device{}());
  return (std::filesystem::temp_directory_path() /
          ("tolvey_geom_" + std::to_string(::getpid()) + "_" + std::to_string(rng()) + suffix))
      .string();
}

}  // namespace

std::string PythonInterpreter() {
  // Debian's modules live with the system interpreter; a user-level python
  // earlier on PATH may lack them.
  if (std::filesystem::exists("/usr/bin/python3")) return "/usr/bin/python3";
  if (std::system("python3 -c '' >/dev/null 2>&1") == 0) return "python3";
  return "";
}

bool PythonHasModule(const std::string& module) {
  const std::string py = PythonInterpreter();
  if (py.empty()) return false;
  return std::system((py + " -c 'import " + module + "' >/dev/null 2>&1").c_str()) == 0;
}

std::optional<std::string> RunPython(const std::string& script, const std::string& input,
                                     std::string* why) {
  const std::string py = PythonInterpreter();
  if (py.empty()) {
    if (why) *why = "python3 is not installed";
    return std::nullopt;
  }
  const std::string scriptPath = TempPath(".py");
  const std::string inPath = TempPath(".in");
  const std::string outPath = TempPath(".out");
  const std::string errPath = TempPath(".err");
  {
    std::ofstream(scriptPath) << script;
    std::ofstream in(inPath, std::ios::binary);
    in << input;
  }
  const std::string cmd =
      py + " '" + scriptPath + "' <'" + inPath + "' >'" + outPath + "' 2>'" + errPath + "'";
  const int rc = std::system(cmd.c_str());
  std::ostringstream out, err;
  out << std::ifstream(outPath, std::ios::binary).rdbuf();
  err << std::ifstream(errPath, std::ios::binary).rdbuf();
  for (const auto& p : {scriptPath, inPath, outPath, errPath}) std::filesystem::remove(p);
  if (rc != 0) {
    if (why) *why = "python3 failed: " + err.str();
    return std::nullopt;
  }
  return out.str();
}

std::string CorpusDir() {
  const std::string dir = std::string(VARNEL_SOURCE_DIR) + "/../shared/corpus";
  return std::filesystem::is_directory(dir) ? dir : "";
}

std::string HexDouble(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%a", v);
  return buf;
}

double ParseHexDouble(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

}  // namespace tolvey::testing
