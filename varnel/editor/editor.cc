#include "varnel/editor/editor.h"
#include "varnel/editor/editor_internal.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <ctime>
#include <mutex>
#include <random>

#include "internal/platform/format.h"
#include "internal/platform/text/strconv.h"
#include "varnel/editor/editor_copy.h"
#include "varnel/model/resource_id.h"

namespace varnel {

namespace {

// The producer string stored as Creator of new documents.
constexpr std::string_view kProducer = "Varnel";

void randomBytes(uint8_t* out, size_t n) {
  if (RAND_bytes(out, static_cast<int>(n)) == 1) return;
  // The system's generator failing is no reason to refuse a document; the
  // identifier only has to be unique, not secret.
  std::random_device rd;
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(rd());
}

std::string newDocID() {
  uint8_t b[16];
  randomBytes(b, sizeof b);
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);  // variant 1
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (uint8_t v : b) {
    out.push_back(kHex[v >> 4]);
    out.push_back(kHex[v & 0x0f]);
  }
  return out;
}

std::string today() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

std::shared_ptr<Runtime> defaultRuntime() {
  // Zero options never fail.
  auto rt = NewRuntime(RuntimeOptions{});
  return rt.ok() ? std::move(rt).value() : nullptr;
}

struct embeddedFontSets {
  std::mutex mu;
  std::unordered_set<const FontFS*> sets;
};
embeddedFontSets& embeddedFonts() {
  static embeddedFontSets* s = new embeddedFontSets;
  return *s;
}

bool isEmbeddedFontFS(const FontFS* fs) {
  embeddedFontSets& s = embeddedFonts();
  std::lock_guard lk(s.mu);
  return s.sets.count(fs) != 0;
}

}  // namespace

sha256Digest sha256Of(std::string_view data) {
  sha256Digest d;
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d.data());
  return d;
}

platform::Error newEditError(std::string_view code, platform::Error err) {
  EditError e{std::string(code), err};
  std::string text = e.Error();
  return platform::Error::WithPayload(std::move(text), std::move(e), std::move(err));
}

platform::Error missingGlyphError(std::string_view fontID, std::u32string_view characters) {
  if (characters.empty()) return {};
  MissingGlyphError m{std::string(fontID), {}};
  std::string list;
  for (char32_t r : characters) {
    if (m.Characters.find(r) != std::u32string::npos) continue;
    m.Characters.push_back(r);
    if (!list.empty()) list += ", ";
    list += platform::Sprintf("U+%04X", static_cast<uint32_t>(r));
  }
  std::string text = platform::Sprintf("font %q does not contain %s", fontID, list);
  return platform::Error::WithPayload(std::move(text), std::move(m));
}

EditReason editReason(const platform::Error& err) {
  if (err.As<MissingGlyphError>() != nullptr) return std::string(kReasonMissingGlyphs);
  if (const EditError* e = err.As<EditError>()) return e->Code;
  return std::string(kReasonInvalidObject);
}

void registerEmbeddedFontFS(const FontFS* fs) {
  if (fs == nullptr) return;
  embeddedFontSets& s = embeddedFonts();
  std::lock_guard lk(s.mu);
  s.sets.insert(fs);
}

std::unique_ptr<Editor> NewEditor() {
  auto e = std::make_unique<Editor>();
  editorState& s = editorInternal::state(*e);
  s.runtime = defaultRuntime();
  s.info.DocID = newDocID();
  s.info.CreationDate = today();
  s.info.Creator = std::string(kProducer);
  editorInternal::state(*e).backends = defaultRenderBackends();
  editorInternal::state(*e).identityCounter = std::make_shared<uint64_t>(0);
  return e;
}

std::unique_ptr<Editor> Editor::Fork() const { return std::unique_ptr<Editor>(new Editor(*this)); }

std::unique_ptr<Editor> Editor::ForkPages(std::span<const int64_t> indexes) const {
  std::unique_ptr<Editor> fork = Fork();
  fork->pages.clear();
  fork->pages.reserve(indexes.size());
  for (int64_t i : indexes) fork->pages.push_back(cloneEditorValue(pages[static_cast<size_t>(i)]));
  fork->previewPages.reset();
  fork->info = cloneEditorValue(info);
  fork->info.DocID = newDocID();
  fork->info.Cover.clear();
  fork->dropCarriedDocuments();
  return fork;
}

platform::Error closeEditor(Editor* e) {
  if (e == nullptr) return {};
  return e->Close();
}

platform::Result<std::shared_ptr<const GeometryBackend>> editorGeometry(const Editor* e) {
  if (e == nullptr) return platform::Errorf("geometry: %w", ErrRenderBackendUnavailable());
  return e->Geometry();
}

// ---- settings ----

void Editor::SetFontFS(std::optional<std::vector<std::shared_ptr<const FontFS>>> fs) {
  auto same = [&] {
    const size_t n = fs ? fs->size() : 0;
    const size_t m = fontFS ? fontFS->size() : 0;
    if (n != m) return false;
    for (size_t i = 0; i < n; ++i) {
      const FontFS* a = (*fs)[i].get();
      const FontFS* b = (*fontFS)[i].get();
      if (a == nullptr && b == nullptr) continue;
      if (a != b || !isEmbeddedFontFS(a)) return false;
    }
    return true;
  };
  if (same()) return;
  fontFS = std::move(fs);
  fontRenderer.reset();
  fontSourcesCache.reset();
  fontMetrics.clear();
}

void Editor::SetRenderBackends(RenderBackends b) {
  if (sameBackends(b, backends)) return;
  const bool sameFonts = sameBackend(b.Fonts.get(), backends.Fonts.get());
  if (!sameBackend(b.FontResources.get(), backends.FontResources.get())) {
    fonts.clear();
    fontRegistration = {};
    // Font subsets of the resources belong to the font-resource backend
    // too; they are dropped here once resources carry them.
  }
  backends = std::move(b);
  fontRenderer.reset();
  if (!sameFonts) fontMetrics.clear();
}

void Editor::SetRuntime(std::shared_ptr<Runtime> rt) {
  if (!rt) rt = defaultRuntime();
  if (rt == runtime) return;
  runtime = std::move(rt);
  fontRenderer.reset();
  // The font source caches are rebuilt under the new budget on first use.
  fontSourcesCache.reset();
  validatedPaths.reset();
}

void Editor::SetInfo(const DocInfo& next) {
  if (next == info) return;
  info = cloneEditorData(next);
  recordChange();
}

// ---- identifiers and pages ----

platform::Result<std::string> Editor::nextID() {
  if (maxID >= kMaxUnitID) return platform::Error::New("varnel: MaxUnitID exceeds uint32 range");
  ++maxID;
  return platform::text::FormatUint(maxID);
}

platform::Result<std::shared_ptr<const GeometryBackend>> Editor::Geometry() const {
  if (!backends.Geometry) return platform::Errorf("geometry: %w", ErrRenderBackendUnavailable());
  return backends.Geometry;
}

platform::Result<PageContent*> Editor::pageContext(const platform::Context& ctx, int64_t index) {
  if (ctx.Err()) return ctx.Err();
  if (index < 0 || index >= static_cast<int64_t>(pages.size())) {
    return platform::Errorf("page index %d out of range", index);
  }
  // Pages of a new document are complete; placeholders of an opened
  // package are loaded here once opening for editing is part of the editor.
  return &pages[static_cast<size_t>(index)];
}

platform::Error Editor::validatePageIndexes(std::span<const int64_t> indexes) const {
  std::unordered_set<int64_t> seen;
  for (int64_t i : indexes) {
    if (i < 0 || i >= static_cast<int64_t>(pages.size())) return platform::Errorf("page index %d out of range", i);
    if (!seen.insert(i).second) return platform::Errorf("duplicate page index %d", i);
  }
  return {};
}

platform::Error Editor::Close() {
  // An owned reader, the encryption hold and the source's caches are
  // released here once opening packages for editing is part of the editor.
  previewPages.reset();
  objectIndices.reset();
  fontRenderer.reset();
  fontSourcesCache.reset();
  fontMetrics.clear();
  validatedPaths.reset();
  nameCache.reset();
  source.reset();
  docTokens.clear();
  verTokens.clear();
  return {};
}

std::string Editor::packageName(std::string_view part) {
  if (!nameCache || nameCache->resourceCount > resources.size()) nameCache = std::make_shared<editorNameCache>();
  editorNameCache& c = *nameCache;
  for (; c.resourceCount < resources.size(); ++c.resourceCount) {
    if (!resources[c.resourceCount].name.empty()) c.used.insert(resources[c.resourceCount].name);
  }
  std::string name = "Doc_0/";
  name.append(part);
  if (c.used.count(name) == 0) return name;
  // The extension starts at the last dot of the last path element.
  const size_t slash = name.rfind('/');
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = name.size();
  const std::string stem = name.substr(0, dot);
  const std::string ext = name.substr(dot);
  int64_t& n = c.counters[name];
  for (;;) {
    ++n;
    std::string candidate = stem + "_" + platform::text::Itoa(n) + ext;
    if (c.used.count(candidate) == 0) return candidate;
  }
}

}  // namespace varnel
