// The program entry of the virtual printer: options, output folder, memory
// budget, print server, banner, and the callbacks that save results.
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "internal/platform/context.h"
#include "internal/platform/result.h"
#include "internal/printer/printer.h"
#include "varnel/runtime/runtime.h"

namespace entry {

// Where console lines go; each line is written with one call.
struct Console {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
};

platform::Result<std::string> prepareOutputDir(const std::string& output);

// What the command line sets beyond the two folders' options.
struct Settings {
  // The memory budget of all conversions together, in bytes; 0 means the
  // default share of the machine's memory (defaultMemoryBudget).
  int64_t memory = 0;
  printer::ServiceLimits limits;
};

// A quarter of the memory this process may use: physical memory, or the
// control group's limit when that is lower. Conversions run under it so that
// no document, however built, can take the machine's memory.
int64_t defaultMemoryBudget();

// A byte count as people write it: "1073741824", "512MiB", "2G", "1.5GiB"
// (K, M, G, T with or without "iB"/"B", all powers of 1024).
platform::Result<int64_t> parseByteSize(const std::string& text);

// A time span as people write it: "5s", "500ms", "2m", or plain seconds
// ("1.5"); from a millisecond to a day.
platform::Result<std::chrono::milliseconds> parseDuration(const std::string& text);

struct Started {
  std::unique_ptr<printer::Server> server;
  std::shared_ptr<varnel::Runtime> runtime;
};
platform::Result<Started> startPrinter(const platform::Context& ctx, const std::string& listen,
                                       const std::string& output, Console console, const Settings& settings = {});

// Serves until ctx is cancelled, then closes the server and clears the budget.
platform::Error run(const platform::Context& ctx, const std::string& listen, const std::string& output,
                    Console console, const Settings& settings = {});

// The program: parses argv, serves until SIGINT/SIGTERM; returns the exit code.
int Main(int argc, char** argv);

}  // namespace entry
