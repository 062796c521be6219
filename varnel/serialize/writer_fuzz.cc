// Arbitrary page XML decoded with the general decoder, written, decoded
// again: the object lists must agree, and writing the page read back must
// give the same bytes. A part the writer refuses (a number that is not
// finite, an unknown region command, an invalid destination) is fine; a
// written part that does not decode, or decodes to other objects, is not.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <cmath>

#include "internal/platform/context.h"
#include "internal/platform/text/strconv.h"
#include "varnel/page/page_decode.h"
#include "varnel/serialize/number_forms_testing.h"
#include "varnel/serialize/ofd_numbers.h"
#include "varnel/serialize/ofd_xml.h"
#include "varnel/serialize/writer_testing.h"

namespace {

void Fail(const char* what, std::string_view in, const std::string& a, const std::string& b) {
  std::fprintf(stderr, "%s of %.*s: %s vs %s\n", what, static_cast<int>(in.size()), in.data(), a.c_str(), b.c_str());
  std::abort();
}

// The writer's appended number forms give the reference forms' texts, and
// compacting is idempotent.
void CheckForms(std::string_view t) {
  namespace text = varnel::testing;
  std::string a, scratch;
  varnel::appendCompactList(a, t);
  if (a != text::ofdCompactList(t)) Fail("list", t, a, text::ofdCompactList(t));
  a.clear();
  varnel::appendCompactCTM(a, t, true);
  if (a != text::ofdCompactCTM(t, true)) Fail("ctm", t, a, text::ofdCompactCTM(t, true));
  a.clear();
  varnel::appendCompactDelta(a, t, scratch);
  if (a != text::ofdCompactDelta(t)) Fail("delta", t, a, text::ofdCompactDelta(t));
  const std::string list = text::ofdCompactList(t);
  if (text::ofdCompactList(list) != list) Fail("list twice", t, text::ofdCompactList(list), list);
  const std::string delta = text::ofdCompactDelta(t);
  if (text::ofdCompactDelta(delta) != delta) Fail("delta twice", t, text::ofdCompactDelta(delta), delta);
}

// A number's compact form stays within half a millionth of it.
void CheckNumber(double v) {
  if (!(std::fabs(v) < 1e12)) return;
  std::string s;
  varnel::appendCompactNumber(s, v);
  const auto back = platform::text::ParseFloat(s, 64);
  if (!back.ok() || std::fabs(back.value - v) > 5e-7 * (1 + 1e-9) + std::fabs(v) * 1e-15)
    Fail("number", s, s, varnel::testing::ofdCompactNumber(v));
}

void CheckPageForms(const varnel::PageContent& p) {
  for (const varnel::Layer& l : p.Content.Layer) {
    l.objects([](const varnel::GraphicObject& g) {
      if (g.PathObject) {
        CheckForms(g.PathObject->Boundary.text());
        CheckForms(g.PathObject->CTM.text());
      }
      if (g.TextObject) {
        CheckForms(g.TextObject->Boundary.text());
        for (const varnel::TextCode& c : g.TextObject->TextCode) {
          CheckForms(c.X);
          CheckForms(c.DeltaX);
          CheckForms(c.DeltaY);
        }
      }
      if (g.ImageObject) CheckForms(g.ImageObject->CTM.text());
      return true;
    });
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  const platform::Context ctx = platform::Context::Background();
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  CheckForms(in.substr(0, 4096));
  if (size >= 8) {
    double v;
    std::memcpy(&v, data, sizeof v);
    CheckNumber(v);
  }
  auto first = varnel::decodePageContentGeneral(ctx, in);
  if (!first.ok()) return 0;
  CheckPageForms(*first);
  auto out = varnel::encodeOFDXMLContext(ctx, [&](varnel::ofdXML& x) { x.page(*first); });
  if (!out.ok()) return 0;
  auto second = varnel::decodePageContentGeneral(ctx, *out);
  if (!second.ok()) {
    std::fprintf(stderr, "written part does not decode: %s\n%s\n", second.error().Text().c_str(), out->c_str());
    std::abort();
  }
  const std::string diff = varnel::testing::compareObjectLists(*first, *second);
  if (!diff.empty()) {
    std::fprintf(stderr, "object lists differ: %s\n%s\n", diff.c_str(), out->c_str());
    std::abort();
  }
  auto again = varnel::encodeOFDXMLContext(ctx, [&](varnel::ofdXML& x) { x.page(*second); });
  if (!again.ok() || *again != *out) {
    std::fprintf(stderr, "second writing differs:\n%s\n%s\n", out->c_str(), again.ok() ? again->c_str() : "(error)");
    std::abort();
  }
  return 0;
}
