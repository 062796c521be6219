// The save front door: every save of an Editor with compression settings.
//
// WriteToWithOptions checks the settings, refuses the file the editor was
// read from, and saves a private snapshot of the editor that carries the
// save's own record (outputOptimization), so the caller's editor is never
// changed by a save and can be saved again with other settings. The print
// service saves every job here with all settings zero (Mode 0): parts are
// deflated at the default level, images stored.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/errors.h"
#include "internal/platform/io.h"
#include "internal/platform/result.h"
#include "varnel/editor/editor.h"
#include "varnel/model/options.h"

namespace varnel {

// Saves the whole document; the bytes written.
platform::Result<int64_t> WriteToWithOptions(Editor& e, const platform::Context& ctx, platform::Writer* w,
                                             const CompressionOptions& opts);
// The same with the count also on failure.
int64_t writeToWithOptions(Editor& e, const platform::Context& ctx, platform::Writer* w,
                           const CompressionOptions& opts, platform::Error* err);

// Saves the listed pages (indexes from 0), in the listed order, as a new
// document.
platform::Result<int64_t> WritePagesTo(Editor& e, const platform::Context& ctx, platform::Writer* w,
                                       const std::vector<int64_t>& pages, const CompressionOptions& opts);

// A copy of the editor record carrying a new save record with the context
// (the runtime's conversion pool attached) and the settings.
platform::Result<std::unique_ptr<Editor>> outputSnapshot(Editor& e, const platform::Context& ctx,
                                                         const CompressionOptions& opts);

}  // namespace varnel
