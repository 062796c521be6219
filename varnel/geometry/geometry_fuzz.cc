// Fuzzing of the geometry text readers: no crash or undefined behaviour on
// any input, and the invariants that callers rely on: what the path reader
// accepts is a valid path that writes back and reads back to itself, what
// the box reader accepts is finite, what a matrix writes reads back exactly.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "varnel/geometry/geom.h"
#include "varnel/geometry/geom_path.h"

namespace {

#define FUZZ_CHECK(cond)                                                      \
  do {                                                                        \
    if (!(cond)) {                                                            \
      std::fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__); \
      std::abort();                                                           \
    }                                                                         \
  } while (0)

void checkPath(std::string_view data) {
  const auto path = varnel::ParseGeometryPath(data);
  const auto count = varnel::walkGeometryPath(data, nullptr);
  FUZZ_CHECK(path.ok() == count.ok());
  if (!path.ok()) {
    FUZZ_CHECK(path.error().Text() == count.error().Text());
    return;
  }
  FUZZ_CHECK(*count == path->size());
  FUZZ_CHECK(!path->validate());
  const auto ofd = path->encode(false);
  FUZZ_CHECK(ofd.ok());
  const auto again = varnel::ParseGeometryPath(*ofd);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(*again == *path);
  FUZZ_CHECK(path->encode(true).ok());
}

void checkBox(std::string_view text) {
  const auto box = varnel::ParseBox(text);
  if (box.ok()) {
    FUZZ_CHECK(std::isfinite(box->X) && std::isfinite(box->Y) && std::isfinite(box->W) &&
               std::isfinite(box->H));
  } else {
    FUZZ_CHECK(box.error().Text() == "invalid box: " + std::string(text));
  }
  // The strict reader never accepts more than the lenient one.
  const auto strict = varnel::creationNumbers(text, 4);
  if (strict.ok()) {
    FUZZ_CHECK(box.ok());
    FUZZ_CHECK((*strict)[0] == box->X && (*strict)[1] == box->Y && (*strict)[2] == box->W &&
               (*strict)[3] == box->H);
  }
  (void)varnel::creationBox(text);
  (void)varnel::parsePageAreaBox(text, "", "", "");
}

void checkMatrix(std::string_view text) {
  const varnel::Matrix m = varnel::NewMatrix(text);
  FUZZ_CHECK(std::isfinite(m.a) && std::isfinite(m.b) && std::isfinite(m.c) &&
             std::isfinite(m.d) && std::isfinite(m.e) && std::isfinite(m.f));
  FUZZ_CHECK(varnel::NewMatrix(m.String()) == m);
  const auto [inv, ok] = m.Invert();
  if (ok) {
    FUZZ_CHECK(std::isfinite(inv.a) && std::isfinite(inv.b) && std::isfinite(inv.c) &&
               std::isfinite(inv.d) && std::isfinite(inv.e) && std::isfinite(inv.f));
  } else {
    FUZZ_CHECK(inv == varnel::IdentityMatrix());
  }
  (void)m.TransformBox({m.e, m.f, m.a, m.d});
}

void checkLists(std::string_view text) {
  const auto values = varnel::parseFloats(text);
  FUZZ_CHECK(values.size() <= varnel::kMaxRepeatedNumbers);
  for (double v : values) FUZZ_CHECK(std::isfinite(v));
  if (text.find('g') == std::string_view::npos) FUZZ_CHECK(values.size() <= text.size());
  (void)varnel::creationDeltas(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  checkPath(text);
  checkBox(text);
  checkMatrix(text);
  checkLists(text);
  return 0;
}
