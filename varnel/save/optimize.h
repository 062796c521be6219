// The save front door: every save of an Editor with compression settings.
//
// WriteToWithOptions checks the settings, refuses the file the editor was
// read from, and saves the editor within a session of its own that carries
// the save's record (outputOptimization): the save only reads the editor,
// which is never changed by a save and can be saved again with other
// settings. The print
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
#include "varnel/save/save.h"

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

// A session for a save of the editor with the settings: a new record with
// the context (the runtime's conversion pool attached), the editor's
// progress callback wrapped with it; the analyses an optimising save runs
// before writing have run.
platform::Result<saveSession> newSaveSession(const Editor& e, const platform::Context& ctx,
                                             const CompressionOptions& opts);

}  // namespace varnel
