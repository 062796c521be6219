// Test support for page walks: a visitor that records every event as one
// line of text (and as JSON for the dump tool), and packages built from a
// page body.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/platform/result.h"
#include "tolvey/document/reader.h"
#include "tolvey/visitor/walk.h"

namespace tolvey::walk_testing {

// A one-page XPS package whose page holds `body` (Width 100, Height 80
// unless `pageAttrs` says otherwise), with extra parts and content types.
struct PagePackage {
  std::string body;
  std::string pageAttrs = "Width=\"100\" Height=\"80\"";
  std::vector<std::pair<std::string, std::string>> parts;  // name (no leading "/"), bytes
  std::string types;                                       // extra Default/Override elements
  std::string pageRels;                                    // relationships of the page part
};
// A required-resource relationship of the page to the part.
std::string RequiredResource(const std::string& part);
platform::Result<std::unique_ptr<Reader>> OpenPage(const PagePackage& p, bool lenient = true);
// A package file from disk.
platform::Result<std::unique_ptr<Reader>> OpenFile(const std::string& path, bool lenient = true);

// Records events; `lines` reads like "path fill=SolidColor raster=0 reasons=none".
struct Recorder {
  std::vector<std::string> lines;
  std::vector<std::string> json;  // one JSON object per event
  std::vector<WalkGroupEvent> groups;
  std::vector<WalkPathEvent> paths;
  std::vector<WalkImageEvent> images;
  std::vector<WalkGlyphsEvent> glyphs;
  std::vector<Diagnostic> diagnostics;
  SceneVisitor Visitor();
};

std::string EventJSON(const WalkGroupEvent& e, bool leave);
std::string EventJSON(const WalkPathEvent& e);
std::string EventJSON(const WalkImageEvent& e);
std::string EventJSON(const WalkGlyphsEvent& e);

}  // namespace tolvey::walk_testing
