// Page set-up from the FixedDocument's size hints and the FixedPage headers,
// and the conversion of one page.

#include "internal/codec/xps/xps.h"
#include "internal/platform/format.h"
#include "internal/platform/text/strconv.h"
#include "varnel/xpsimport/import.h"
#include "varnel/xpsimport/scene.h"

namespace varnel {

using platform::Context;
using platform::Error;
using platform::Errorf;
using xps::kXPSUnitToMM;

namespace {

constexpr double kDefaultWidth = 816, kDefaultHeight = 1056;

std::string physicalBox(double w, double h) {
  return "0 0 " + platform::text::ShortestDecimal(w * kXPSUnitToMM) + " " +
         platform::text::ShortestDecimal(h * kXPSUnitToMM);
}

std::string boxText(const tolvey::Rect& r) {
  return xps::FormatNumbers({r.X * kXPSUnitToMM, r.Y * kXPSUnitToMM, r.Width * kXPSUnitToMM, r.Height * kXPSUnitToMM});
}

}  // namespace

Error xpsImporter::setUpPages(const Context& ctx, const xpsProgressFunc& progress) {
  const int64_t n = pageCount;
  // Headers are read now only for pages whose FixedDocument entry gives no
  // size; every other page takes its header from its own walk.
  std::vector<std::optional<tolvey::PageHeader>> headers(static_cast<size_t>(n));
  std::vector<Error> errors(static_cast<size_t>(n));
  std::vector<bool> listed(static_cast<size_t>(n), false);
  for (int64_t i = 0; i < n; ++i) {
    const tolvey::PageReference& ref = pageRefs[static_cast<size_t>(i)];
    if (!(ref.Width > 0) || !(ref.Height > 0)) {
      if (Error e = ctx.Err()) return e;
      listed[static_cast<size_t>(i)] = true;
      auto h = reader->PageHeader(ctx, globalPage(i));
      if (h.ok()) headers[static_cast<size_t>(i)] = std::move(h).value();
      else errors[static_cast<size_t>(i)] = h.error();
    }
  }
  for (int64_t i = 0; i < n; ++i) {
    if (Error e = ctx.Err()) return e;
    const tolvey::PageReference& ref = pageRefs[static_cast<size_t>(i)];
    double w = ref.Width, h = ref.Height;
    const tolvey::PageHeader* header = nullptr;
    if (listed[static_cast<size_t>(i)]) {
      pageHeadersDone[static_cast<size_t>(i)] = true;
      if (const Error& re = errors[static_cast<size_t>(i)]) {
        if (Error e = ctx.Err()) return e;
        if (strict) return Errorf("read XPS page %d header: %w", i + 1, re);
        addWarning(static_cast<int>(pageDocument(i) + 1), static_cast<int>(i + 1), 0, ref.Part, "", re.Text());
      } else if (headers[static_cast<size_t>(i)]) {
        header = &*headers[static_cast<size_t>(i)];
        if (header->Width > 0) w = header->Width;
        if (header->Height > 0) h = header->Height;
      }
    }
    if (!(w > 0)) w = kDefaultWidth;
    if (!(h > 0)) h = kDefaultHeight;
    auto added = editor->AddPage(w * kXPSUnitToMM, h * kXPSUnitToMM);
    if (!added.ok()) return added.error();
    PageContent& page = editor->MutablePage(*added);
    if (header && header->HasContentBox && header->ContentBox.Width > 0 && header->ContentBox.Height > 0)
      page.Area.ContentBox = boxText(header->ContentBox);
    if (header && header->HasBleedBox && header->BleedBox.Width > 0 && header->BleedBox.Height > 0)
      page.Area.BleedBox = boxText(header->BleedBox);
    pageIDs.push_back(page.ID);
    pagePartIndex[ref.Part] = i;
    if (progress) {
      if (Error e = progress("pages", i + 1, n)) return e;
    }
  }
  return {};
}

Error xpsImporter::applyPageHeader(const Context& ctx, int64_t i, const tolvey::PageHeader* header,
                                   const Error& readErr) {
  if (i < 0 || i >= static_cast<int64_t>(editor->Pages().size())) return {};
  pageHeadersDone[static_cast<size_t>(i)] = true;
  if (readErr) {
    if (Error e = ctx.Err()) return e;
    if (strict) return Errorf("read XPS page %d header: %w", i + 1, readErr);
    const std::string part = i < static_cast<int64_t>(pageRefs.size()) ? pageRefs[static_cast<size_t>(i)].Part : "";
    addWarning(static_cast<int>(pageDocument(i) + 1), static_cast<int>(i + 1), 0, part, "", readErr.Text());
    return {};
  }
  if (!header) return {};
  PageContent& page = editor->MutablePage(i);
  if (header->Width > 0 && header->Height > 0) page.Area.PhysicalBox = physicalBox(header->Width, header->Height);
  if (header->HasContentBox && header->ContentBox.Width > 0 && header->ContentBox.Height > 0)
    page.Area.ContentBox = boxText(header->ContentBox);
  if (header->HasBleedBox && header->BleedBox.Width > 0 && header->BleedBox.Height > 0)
    page.Area.BleedBox = boxText(header->BleedBox);
  editor->recordChange(std::span<const int64_t>(&i, 1));
  return {};
}

Error xpsImporter::convertReaderPage(const Context& ctx, int64_t i) {
  xpsSceneConverter conv(*this, ctx, i);
  if (Error e = conv.walk()) return e;
  if (!pageHeadersDone[static_cast<size_t>(i)]) {
    std::optional<tolvey::PageHeader> captured = conv.capturedPageHeader();
    Error readErr;
    if (!captured) {
      auto h = reader->PageHeader(ctx, globalPage(i));
      if (h.ok()) captured = std::move(h).value();
      else readErr = h.error();
    }
    if (Error e = applyPageHeader(ctx, i, captured ? &*captured : nullptr, readErr)) return e;
  }
  return conv.commit();
}

}  // namespace varnel
