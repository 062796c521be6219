#include "varnel/serialize/writer_testing.h"

#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "internal/platform/format.h"
#include "internal/platform/text/fields.h"
#include "internal/platform/text/strconv.h"
#include "varnel/page/text_code.h"

namespace varnel::testing {

namespace {

namespace text = platform::text;

bool Close(double a, double b) { return std::fabs(a - b) <= 6e-7 + 1e-12 * std::fabs(a); }

std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  for (size_t pos = 0;;) {
    const text::TextField f = text::NextField(s, pos, true);
    if (f.text.empty()) return out;
    out.push_back(f.text);
    pos = f.next;
  }
}

bool Number(std::string_view f, double* v) {
  return text::ScanFloat(f, 64, v) == text::NumStatus::kOk && std::isfinite(*v);
}

std::optional<std::vector<double>> Numbers(std::string_view s) {
  std::vector<double> out;
  for (std::string_view f : Fields(s)) {
    double v;
    if (!Number(f, &v)) return std::nullopt;
    out.push_back(v);
  }
  return out;
}

// Runs of (value, count) of an advance list with "g count value" repeats.
std::optional<std::vector<std::pair<double, int64_t>>> Runs(std::string_view s) {
  const std::vector<std::string_view> tokens = Fields(s);
  std::vector<std::pair<double, int64_t>> out;
  for (size_t i = 0; i < tokens.size(); ++i) {
    int64_t count = 1;
    if (tokens[i] == "g") {
      if (i + 2 >= tokens.size()) return std::nullopt;
      if (text::ScanInt(tokens[i + 1], 10, 64, &count) != text::NumStatus::kOk || count <= 0) return std::nullopt;
      i += 2;
    }
    double v;
    if (!Number(tokens[i], &v)) return std::nullopt;
    out.emplace_back(v, count);
  }
  return out;
}

std::string Diff(std::string_view what, std::string_view want, std::string_view got) {
  return platform::Sprintf("%s: want %q, got %q", what, want, got);
}

std::string SameList(std::string_view what, std::string_view want, std::string_view got) {
  auto a = Numbers(want);
  auto b = Numbers(got);
  if (!a || !b) return want == got ? "" : Diff(what, want, got);
  if (a->size() != b->size()) return Diff(what, want, got);
  for (size_t i = 0; i < a->size(); ++i) {
    if (!Close((*a)[i], (*b)[i])) return Diff(what, want, got);
  }
  return "";
}

std::string SameCTM(std::string_view want, std::string_view got) {
  const std::string_view identity = "1 0 0 1 0 0";
  return SameList("CTM", want.empty() ? identity : want, got.empty() ? identity : got);
}

std::string SameDeltas(std::string_view what, std::string_view want, std::string_view got) {
  auto a = Runs(want);
  auto b = Runs(got);
  if (!a || !b) return want == got ? "" : Diff(what, want, got);
  size_t i = 0, j = 0;
  int64_t ai = 0, bj = 0;  // values used of the current runs
  while (i < a->size() && j < b->size()) {
    if (!Close((*a)[i].first, (*b)[j].first)) return Diff(what, want, got);
    const int64_t step = std::min((*a)[i].second - ai, (*b)[j].second - bj);
    ai += step;
    bj += step;
    if (ai == (*a)[i].second) ++i, ai = 0;
    if (bj == (*b)[j].second) ++j, bj = 0;
  }
  return i == a->size() && j == b->size() ? "" : Diff(what, want, got);
}

std::string SameText(const TextObject& a, const TextObject& b) {
  if (a.Font != b.Font) return Diff("Font", a.Font, b.Font);
  if (!Close(a.Size, b.Size)) return platform::Sprintf("Size: want %v, got %v", a.Size, b.Size);
  if (a.TextCode.size() != b.TextCode.size()) {
    return platform::Sprintf("TextCode count: want %d, got %d", a.TextCode.size(), b.TextCode.size());
  }
  for (size_t i = 0; i < a.TextCode.size(); ++i) {
    const TextCode& x = a.TextCode[i];
    const TextCode& y = b.TextCode[i];
    for (const std::string& d : {SameList("X", x.X, y.X), SameList("Y", x.Y, y.Y),
                                 SameDeltas("DeltaX", x.DeltaX, y.DeltaX), SameDeltas("DeltaY", x.DeltaY, y.DeltaY)}) {
      if (!d.empty()) return d;
    }
    if (x.Index != y.Index) return Diff("Index", x.Index, y.Index);
    if (textCodeText(x.Value) != textCodeText(y.Value)) return Diff("text", x.Value, y.Value);
  }
  return "";
}

template <class T>
std::string SameCommon(const T& a, const T& b) {
  if (std::string d = SameList("Boundary", a.Boundary.text(), b.Boundary.text()); !d.empty()) return d;
  return SameCTM(a.CTM.text(), b.CTM.text());
}

std::string SameObject(const GraphicObject& a, const GraphicObject& b) {
  if (a.Kind != b.Kind) return Diff("type", objectKindName(a.Kind), objectKindName(b.Kind));
  if (a.pageBlocks.size() != b.pageBlocks.size()) {
    return platform::Sprintf("page blocks: want %d, got %d", a.pageBlocks.size(), b.pageBlocks.size());
  }
  for (size_t i = 0; i < a.pageBlocks.size(); ++i) {
    if (a.pageBlocks[i] != b.pageBlocks[i]) return Diff("page block", a.pageBlocks[i], b.pageBlocks[i]);
  }
  auto has = [](const auto& r) { return r.get() != nullptr; };
  if (has(a.PathObject) != has(b.PathObject) || has(a.TextObject) != has(b.TextObject) ||
      has(a.ImageObject) != has(b.ImageObject) || has(a.CompositeObject) != has(b.CompositeObject)) {
    return "object records differ";
  }
  if (a.PathObject) {
    const PathObject &x = *a.PathObject, &y = *b.PathObject;
    if (x.ID != y.ID) return Diff("ID", x.ID, y.ID);
    if (std::string d = SameCommon(x, y); !d.empty()) return d;
    if (x.AbbreviatedData != y.AbbreviatedData) return Diff("AbbreviatedData", x.AbbreviatedData, y.AbbreviatedData);
  }
  if (a.TextObject) {
    const TextObject &x = *a.TextObject, &y = *b.TextObject;
    if (x.ID != y.ID) return Diff("ID", x.ID, y.ID);
    if (std::string d = SameCommon(x, y); !d.empty()) return d;
    if (std::string d = SameText(x, y); !d.empty()) return d;
  }
  if (a.ImageObject) {
    const ImageObject &x = *a.ImageObject, &y = *b.ImageObject;
    if (x.ID != y.ID) return Diff("ID", x.ID, y.ID);
    if (std::string d = SameCommon(x, y); !d.empty()) return d;
    if (x.ResourceID != y.ResourceID) return Diff("ResourceID", x.ResourceID, y.ResourceID);
  }
  if (a.CompositeObject) {
    const CompositeObject &x = *a.CompositeObject, &y = *b.CompositeObject;
    if (x.ID != y.ID) return Diff("ID", x.ID, y.ID);
    if (std::string d = SameCommon(x, y); !d.empty()) return d;
    if (x.ResourceID != y.ResourceID) return Diff("ResourceID", x.ResourceID, y.ResourceID);
  }
  return "";
}

std::vector<GraphicObject> ObjectsOf(const Layer& l) {
  std::vector<GraphicObject> out;
  l.objects([&](const GraphicObject& g) {
    out.push_back(g);
    return true;
  });
  return out;
}

}  // namespace

std::string compareObjectLists(const PageContent& want, const PageContent& got) {
  const auto& wl = want.Content.Layer;
  const auto& gl = got.Content.Layer;
  if (wl.size() != gl.size()) return platform::Sprintf("layers: want %d, got %d", wl.size(), gl.size());
  for (size_t i = 0; i < wl.size(); ++i) {
    const std::vector<GraphicObject> a = ObjectsOf(wl[i]);
    const std::vector<GraphicObject> b = ObjectsOf(gl[i]);
    if (a.size() != b.size()) {
      return platform::Sprintf("layer %d: want %d objects, got %d", i, a.size(), b.size());
    }
    for (size_t k = 0; k < a.size(); ++k) {
      if (std::string d = SameObject(a[k], b[k]); !d.empty()) {
        return platform::Sprintf("layer %d object %d: %s", i, k, d);
      }
    }
  }
  return "";
}

LintResult xmllint(std::span<const std::string> parts) {
  namespace fs = std::filesystem;
  LintResult r;
  if (std::system("command -v xmllint >/dev/null 2>&1") != 0) return r;
  char tmpl[] = "/tmp/varnel-writer-lint-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return r;
  const fs::path dir(tmpl);
  std::string cmd = "xmllint --noout";
  for (size_t i = 0; i < parts.size(); ++i) {
    const fs::path p = dir / (std::to_string(i) + ".xml");
    std::ofstream(p, std::ios::binary) << parts[i];
    cmd += " '" + p.string() + "'";
  }
  const fs::path out = dir / "out.txt";
  cmd += " >'" + out.string() + "' 2>&1";
  const int rc = std::system(cmd.c_str());
  r.available = true;
  r.ok = rc == 0;
  std::ifstream in(out, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  r.output = ss.str();
  fs::remove_all(dir);
  return r;
}

}  // namespace varnel::testing
