// The program entry of the virtual printer: options, output folder, memory
// budget, print server, banner, and the callbacks that save results.
#pragma once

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

struct Started {
  std::unique_ptr<printer::Server> server;
  std::shared_ptr<varnel::Runtime> runtime;
};
platform::Result<Started> startPrinter(const platform::Context& ctx, const std::string& listen,
                                       const std::string& output, Console console);

// Serves until ctx is cancelled, then closes the server and clears the budget.
platform::Error run(const platform::Context& ctx, const std::string& listen, const std::string& output,
                    Console console);

// The program: parses argv, serves until SIGINT/SIGTERM; returns the exit code.
int Main(int argc, char** argv);

}  // namespace entry
