// Test support of the XPS import: packages made from page markup by the
// python package writer in testdata, and a whole conversion of one.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/platform/errors.h"
#include "varnel/editor/editor.h"
#include "varnel/importer/importer.h"
#include "varnel/page/page_model.h"
#include "varnel/reader/input.h"

namespace varnel::xpsimporttesting {

bool havePython();
// The standard output of a shell command, whatever its exit status.
std::string commandOutput(const std::string& cmd);
// The standard output of a shell command; empty when it fails.
std::string successfulOutput(const std::string& cmd);
std::string readFile(const std::string& path);
std::shared_ptr<Input> inputOf(const std::string& bytes);

// A one-document package whose pages (816 x 1056) hold the given markup;
// `extra` is a python dict literal merged into the package description.
// Empty when python fails.
std::string makePages(const std::vector<std::string>& bodies, const std::string& extra = "{}");

// The outcome of importing a package and finishing the session.
struct converted {
  std::unique_ptr<Editor> editor;
  ImportReport report;
  platform::Error err;
  // The objects of the first layer of a page (none without layers).
  const std::vector<GraphicObject>& objects(size_t page = 0) const;
};
converted convert(const std::string& pkg, ImportOptions o = {});

}  // namespace varnel::xpsimporttesting
