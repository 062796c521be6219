// Fuzzes carrying a document of a hostile package into an edited one: the
// input is the source document's Document.xml (the first half) and one of
// its resource files (the second half), both under the document's folder and
// full of package-absolute references to move. Nothing may crash, hang or
// read out of bounds; errors are fine. A document that was carried keeps
// every part of its folder under the new folder.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "varnel/editor/editor.h"
#include "varnel/reader/reader.h"

namespace varnel {
namespace {

std::shared_ptr<const std::vector<uint8_t>> bytes(std::string_view s) {
  return std::make_shared<const std::vector<uint8_t>>(s.begin(), s.end());
}

void fuzzCarry(std::string_view data) {
  const size_t half = data.size() / 2;
  std::unique_ptr<Reader> src = Reader::overParts(nullptr, CompatibilityOptions{});
  src->addPart("OFD.xml", bytes("<ofd:OFD xmlns:ofd=\"http://www.ofdspec.org/2016\"><ofd:DocBody><ofd:DocInfo>"
                                "<ofd:DocID>0123456789abcdef0123456789abcdef</ofd:DocID></ofd:DocInfo>"
                                "<ofd:DocRoot>Src/Document.xml</ofd:DocRoot></ofd:DocBody></ofd:OFD>"));
  src->addPart("Src/Document.xml", bytes(data.substr(0, half)));
  src->addPart("Src/Res.xml", bytes(data.substr(half)));
  src->addPart("Src/a.png", bytes("png"));
  src->addPart("Other/b.png", bytes("png"));
  if (src->initRootContext(platform::Context())) return;
  std::unique_ptr<Editor> e = NewEditor();
  const int64_t doc = 0;
  auto placed = e->ImportDocumentsContext(platform::Context(), *src, std::span<const int64_t>(&doc, 1), 1, false,
                                          nullptr);
  if (placed.ok() && (e->documentCount() != 2 || e->carriedDocuments().at(0)->parts.size() != 3)) __builtin_trap();
  src->Close().Ignore();  // a reader over memory parts
}

}  // namespace
}  // namespace varnel

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  varnel::fuzzCarry(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
