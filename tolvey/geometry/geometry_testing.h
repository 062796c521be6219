// Test support for the geometry and stroke tests: running an outside oracle
// (python3 with fractions, shapely, cairo) once per test over a batch of
// cases, and finding the shared corpus.
#pragma once

#include <optional>
#include <string>

namespace tolvey::testing {

// The python3 that carries the Debian modules (shapely, cairo), or "" when
// none is installed.
std::string PythonInterpreter();
// True when `module` imports in that interpreter.
bool PythonHasModule(const std::string& module);
// Runs `script` with `input` on standard input; the standard output, or
// nullopt (with the reason in *why) when python is missing or the script
// fails.
std::optional<std::string> RunPython(const std::string& script, const std::string& input,
                                     std::string* why = nullptr);
// The shared corpus folder ("" when absent).
std::string CorpusDir();

// Hexadecimal float text that python's float.fromhex reads back exactly, and
// its reverse (python's float.hex output, "inf", "-inf", "nan").
std::string HexDouble(double v);
double ParseHexDouble(const std::string& text);

}  // namespace tolvey::testing
