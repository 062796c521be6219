// Reading an edited document back as a package without writing a file, and
// saving a subset of its pages.
#include "internal/platform/format.h"
#include "internal/platform/io.h"
#include "varnel/editor/editor_copy.h"
#include "varnel/reader/input.h"
#include "varnel/reader/reader.h"
#include "varnel/save/save.h"

namespace varnel {

namespace {

platform::Error notForOpenedPackages(std::string_view what) {
  return platform::Errorf("%s of an opened package: %w", what,
                          platform::Error::New("package rewrite is not available in this build"));
}

std::unique_ptr<Reader> newMemoryReader(const Editor& e) {
  return Reader::overParts(e.SharedRuntime(), e.Compatibility());
}

partSink memorySink(Reader& r) {
  return [&r](const std::string& name, std::string_view data, bool) -> platform::Error {
    r.addPart(name, std::make_shared<const std::vector<uint8_t>>(data.begin(), data.end()));
    return {};
  };
}

}  // namespace

platform::Result<std::unique_ptr<Reader>> readerWithOptions(Editor& e, const platform::Context& ctx,
                                                            const editorProgress& progress, bool plainArchive) {
  (void)plainArchive;  // only an enciphered source package is decrypted first
  if (platform::Error err = ctx.Err()) return err;
  const editorProgress wrapped = withContext(progress, ctx);
  VARNEL_RETURN_IF_ERROR(validateEditor(e));
  if (e.Source()) return notForOpenedPackages("read back");

  std::unique_ptr<Reader> r = newMemoryReader(e);
  pageCache cache;
  if (e.PreviewPages()) cache = *e.PreviewPages();
  VARNEL_RETURN_IF_ERROR(writePartsWithOptions(e, ctx, memorySink(*r), wrapped, true, false, &cache));
  VARNEL_RETURN_IF_ERROR(r->initRootContext(ctx));
  platform::Result<std::shared_ptr<Document>> doc = r->docContext(ctx);
  if (!doc.ok()) return doc.error();
  // The page headers are known already: store them with their bytes so that
  // no page part is read again for its header.
  const std::vector<Page>& listed = (*doc)->Pages.Page;
  for (size_t i = 0; i < listed.size() && i < e.Pages().size(); ++i) {
    PageContent header;
    header.Area = e.Pages()[i].Area;
    header.Template = e.Pages()[i].Template;
    header.PageRes = e.Pages()[i].PageRes;
    r->storePageHeader(r->ResPath(listed[i].BaseLoc), std::move(header));
  }
  // Installed only on success: a failed read-back leaves the cache as it was.
  e.SetPreviewPages(std::make_shared<const pageCache>(std::move(cache)));
  return r;
}

platform::Result<std::unique_ptr<Reader>> editorReader(Editor& e, const platform::Context& ctx) {
  return readerWithOptions(e, ctx, nullptr, false);
}

platform::Result<std::unique_ptr<Reader>> editorSavedReader(Editor& e, const platform::Context& ctx) {
  if (platform::Error err = ctx.Err()) return err;
  // The save reports every page: the context is checked there too.
  saveSession s = plainSession(e);
  s.progress = withContext(s.progress, ctx);
  platform::VectorWriter out;
  platform::Error err;
  writeTo(e, s, &out, &err);
  if (err) return err;
  if (platform::Error e2 = ctx.Err()) return e2;
  return NewReaderContext(ctx, Input::FromBytes(std::move(out.buf)),
                          {WithRuntime(e.SharedRuntime()), WithCompatibility(e.Compatibility())});
}

platform::Result<std::unique_ptr<Reader>> resourceReader(Editor& e, const platform::Context& ctx) {
  if (e.Source() || !e.Origins().empty()) return platform::Error::New("resource reader requires created objects");
  VARNEL_RETURN_IF_ERROR(validateEditor(e));
  std::unique_ptr<Reader> r = newMemoryReader(e);
  VARNEL_RETURN_IF_ERROR(writePartsWithOptions(e, ctx, memorySink(*r), nullptr, false, false, nullptr));
  VARNEL_RETURN_IF_ERROR(r->initRootContext(ctx));
  if (auto doc = r->docContext(ctx); !doc.ok()) return doc.error();
  return r;
}

Editor& invalidatePreviewPages(Editor& e, const EditorChanges& changes) {
  if (changes.All) {
    e.SetPreviewPages(nullptr);
    return e;
  }
  if (!e.PreviewPages() || e.PreviewPages()->empty() || changes.Pages.empty()) return e;
  auto next = std::make_shared<pageCache>(*e.PreviewPages());
  for (int64_t i : changes.Pages) {
    if (i >= 0 && static_cast<size_t>(i) < e.Pages().size()) next->erase(e.Pages()[static_cast<size_t>(i)].ID);
  }
  e.SetPreviewPages(std::move(next));
  return e;
}

int64_t writePagesTo(Editor& e, platform::Writer* w, const std::vector<int64_t>& pages, platform::Error* err) {
  return writePagesTo(e, plainSession(e), w, pages, err);
}

int64_t writePagesTo(Editor& e, const saveSession& s, platform::Writer* w, const std::vector<int64_t>& pages,
                     platform::Error* err) {
  *err = {};
  const platform::Context ctx = s.context();
  if (pages.empty()) {
    *err = platform::Error::New("no pages selected");
    return 0;
  }
  if (platform::Error e2 = e.validatePageIndexes(pages)) {
    *err = e2;
    return 0;
  }
  if (platform::Error e2 = withContext(s.progress, ctx)("snapshot", 0, 0)) {
    *err = e2;
    return 0;
  }
  if (e.Source() || !e.Origins().empty()) {
    *err = notForOpenedPackages("save selected pages");
    return 0;
  }
  // A new document's pages hold only objects and resources the editor made,
  // so the subset is the same editor record with the selected pages, under a
  // document identifier of its own. Resources no selected page uses are
  // left out by the save's selection.
  const std::unique_ptr<Editor> subset = e.ForkPages(pages);
  return writeTo(*subset, s, w, err);
}

}  // namespace varnel
