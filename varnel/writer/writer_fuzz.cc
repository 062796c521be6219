// Arbitrary page XML decoded with the general decoder, written, decoded
// again: the object lists must agree, and writing the page read back must
// give the same bytes. A part the writer refuses (a number that is not
// finite, an unknown region command, an invalid destination) is fine; a
// written part that does not decode, or decodes to other objects, is not.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "internal/platform/context.h"
#include "varnel/page/page_decode.h"
#include "internal/platform/text/compact.h"
#include "varnel/writer/ofd_numbers.h"
#include "varnel/writer/ofd_xml.h"
#include "varnel/writer/writer_testing.h"

namespace {

void Fail(const char* what, std::string_view in, const std::string& a, const std::string& b) {
  std::fprintf(stderr, "%s of %.*s: %s vs %s\n", what, static_cast<int>(in.size()), in.data(), a.c_str(), b.c_str());
  std::abort();
}

// The writer's appended number forms give the reference forms' texts.
void CheckForms(std::string_view t) {
  namespace text = platform::text;
  std::string a, scratch;
  varnel::appendCompactList(a, t);
  if (a != text::ofdCompactList(t)) Fail("list", t, a, text::ofdCompactList(t));
  a.clear();
  varnel::appendCompactCTM(a, t, true);
  if (a != text::ofdCompactCTM(t, true)) Fail("ctm", t, a, text::ofdCompactCTM(t, true));
  a.clear();
  varnel::appendCompactDelta(a, t, scratch);
  if (a != text::ofdCompactDelta(t)) Fail("delta", t, a, text::ofdCompactDelta(t));
}

void CheckPageForms(const varnel::PageContent& p) {
  for (const varnel::Layer& l : p.Content.Layer) {
    l.objects([](const varnel::GraphicObject& g) {
      if (g.PathObject) {
        CheckForms(g.PathObject->Boundary);
        CheckForms(g.PathObject->CTM);
      }
      if (g.TextObject) {
        CheckForms(g.TextObject->Boundary);
        for (const varnel::TextCode& c : g.TextObject->TextCode) {
          CheckForms(c.X);
          CheckForms(c.DeltaX);
          CheckForms(c.DeltaY);
        }
      }
      if (g.ImageObject) CheckForms(g.ImageObject->CTM);
      return true;
    });
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  const platform::Context ctx = platform::Context::Background();
  const std::string_view in(reinterpret_cast<const char*>(data), size);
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
