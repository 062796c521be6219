// Whole documents of another package carried into the edited one.
//
// A carried document is copied part for part: every part under the folder of
// its Document.xml moves to a fresh folder of the edited package, so the
// references inside it that are relative keep pointing at the same parts.
// References written as package-absolute paths are rewritten to the new
// folder. A document whose parts do not all lie under its own folder cannot
// be moved that way and is refused rather than copied with dangling
// references.
#include <algorithm>
#include <unordered_set>

#include "internal/platform/format.h"
#include "internal/platform/strings.h"
#include "internal/platform/text/strconv.h"
#include "internal/platform/xml/encoder.h"
#include "internal/platform/xml/xml.h"
#include "varnel/editor/editor.h"
#include "varnel/editor/editor_internal.h"
#include "varnel/reader/package_path.h"
#include "varnel/reader/reader.h"

namespace varnel {

using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

bool isXMLPart(std::string_view name) {
  if (name.size() < 4) return false;
  return platform::ToLower(name.substr(name.size() - 4)) == ".xml";
}

std::string folderOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

// Moving one document's parts from one folder to another.
struct folderMove {
  int64_t doc = 0;  // the document's position in its source package
  std::string from, to;
  const std::unordered_set<std::string>* parts = nullptr;  // every part of the source package
};

// The new text of a package-absolute reference into the moved folder; none
// for any other value. A package-absolute reference to an existing part
// outside the folder is an error: that part does not move with the document.
Result<std::optional<std::string>> movedReference(std::string_view value, const folderMove& m) {
  const std::string_view v = platform::TrimSpace(value);
  if (v.empty() || (v.front() != '/' && v.front() != '\\')) return std::optional<std::string>();
  const std::string clean = cleanPackagePath(v);
  if (!validPackagePath(clean)) return std::optional<std::string>();
  if (clean.size() > m.from.size() && clean.compare(0, m.from.size(), m.from) == 0 && clean[m.from.size()] == '/')
    return std::optional<std::string>("/" + m.to + clean.substr(m.from.size()));
  if (m.parts->contains(clean))
    return Errorf("document %d refers to part %q outside its folder %q", m.doc, clean, m.from);
  return std::optional<std::string>();
}

void appendQualified(std::string& out, const platform::xml::Name& n) {
  if (!n.space.empty()) {
    out.append(n.space);
    out.push_back(':');
  }
  out.append(n.local);
}

// The part's bytes with its package-absolute references moved. Everything
// else stays byte for byte: only the start tags and texts that change are
// written anew.
Result<std::string> moveReferences(const platform::Context& ctx, std::string_view data, const folderMove& m) {
  platform::xml::Options opts;
  opts.raw = true;
  platform::xml::Decoder d(data, opts);
  std::string out;
  size_t copied = 0;
  auto splice = [&](const platform::xml::Token& t, const std::string& replacement) {
    const size_t begin = static_cast<size_t>(t.begin), end = static_cast<size_t>(t.end);
    out.append(data.substr(copied, begin - copied));
    out.append(replacement);
    copied = end;
  };
  for (int64_t n = 0;; ++n) {
    if (n % 4096 == 0) {
      if (Error e = ctx.Err()) return e;
    }
    auto next = d.Next();
    if (!next.ok()) {
      if (platform::Is(next.error(), platform::Eof())) break;
      return Errorf("move document %d part: %w", m.doc, next.error());
    }
    const platform::xml::Token& t = **next;
    if (t.is_start()) {
      std::vector<std::optional<std::string>> moved(t.attr.size());
      bool any = false;
      for (size_t i = 0; i < t.attr.size(); ++i) {
        VARNEL_ASSIGN_OR_RETURN(moved[i], movedReference(t.attr[i].value, m));
        any = any || moved[i].has_value();
      }
      if (!any) continue;
      std::string tag = "<";
      appendQualified(tag, t.name);
      for (size_t i = 0; i < t.attr.size(); ++i) {
        tag.push_back(' ');
        appendQualified(tag, t.attr[i].name);
        tag.append("=\"");
        platform::xml::AppendEscaped(tag, moved[i] ? std::string_view(*moved[i]) : t.attr[i].value);
        tag.push_back('"');
      }
      tag.append(t.empty ? "/>" : ">");
      splice(t, tag);
    } else if (t.is_text()) {
      VARNEL_ASSIGN_OR_RETURN(std::optional<std::string> moved, movedReference(t.data, m));
      if (!moved) continue;
      std::string text;
      platform::xml::AppendEscaped(text, *moved);
      splice(t, text);
    }
  }
  if (copied == 0) return std::string(data);
  out.append(data.substr(copied));
  return out;
}

// The first folder "Doc_<n>" no document of the package uses.
std::string freeFolder(std::unordered_set<std::string>& taken) {
  for (int64_t n = 1;; ++n) {
    std::string name = "Doc_" + platform::text::Itoa(n);
    if (taken.insert(name).second) return name;
  }
}

}  // namespace

Result<std::vector<int64_t>> Editor::ImportDocumentsContext(const platform::Context& ctx, Reader& src,
                                                            std::span<const int64_t> documents, int64_t position,
                                                            bool allowEncrypted, const editorProgress& progress) {
  // The reader opens no enciphered package, so there is nothing the flag
  // could allow yet; an enciphered source never gets this far.
  static_cast<void>(allowEncrypted);
  if (Error e = ctx.Err()) return e;
  if (position < 0 || position > documentCount()) return Errorf("document index %d out of range", position);
  const int64_t available = src.documentCount();
  std::unordered_set<int64_t> seen;
  for (int64_t doc : documents) {
    if (doc < 0 || doc >= available || !seen.insert(doc).second)
      return Errorf("invalid or duplicate document index %d", doc);
  }
  const editorProgress report = withContext(progress, ctx);
  const std::vector<std::string> names = src.packagePartNames();
  const std::unordered_set<std::string> partSet(names.begin(), names.end());
  std::unordered_set<std::string> taken{"Doc_0"};
  for (const auto& c : carriedDocs) taken.insert(folderOf(c->root));

  const int64_t n = static_cast<int64_t>(documents.size());
  std::vector<std::shared_ptr<const editorCarriedDocument>> made;
  made.reserve(documents.size());
  for (int64_t k = 0; k < n; ++k) {
    VARNEL_RETURN_IF_ERROR(report("documents", k, n));
    const int64_t doc = documents[static_cast<size_t>(k)];
    VARNEL_ASSIGN_OR_RETURN(DocBody body, src.docBodyAt(doc));
    VARNEL_ASSIGN_OR_RETURN(std::string root, src.documentEntryContext(ctx, doc));
    folderMove move;
    move.doc = doc;
    move.from = folderOf(root);
    move.parts = &partSet;
    if (move.from.empty())
      return Errorf("document %d lies at the package root and cannot be moved into another package", doc);
    move.to = freeFolder(taken);

    auto carried = std::make_shared<editorCarriedDocument>();
    carried->info = std::move(body.DocInfo);
    if (!carried->info.Cover.empty()) {
      VARNEL_ASSIGN_OR_RETURN(std::optional<std::string> cover, movedReference(carried->info.Cover, move));
      if (cover) carried->info.Cover = std::move(*cover);
    }
    carried->root = move.to + root.substr(move.from.size());
    const std::string prefix = move.from + "/";
    for (auto it = std::lower_bound(names.begin(), names.end(), prefix);
         it != names.end() && it->compare(0, prefix.size(), prefix) == 0; ++it) {
      if (Error e = ctx.Err()) return e;
      VARNEL_ASSIGN_OR_RETURN(partView view, src.readFileViewContext(ctx, *it));
      std::string bytes(view.str());
      if (isXMLPart(*it)) {
        VARNEL_ASSIGN_OR_RETURN(bytes, moveReferences(ctx, bytes, move));
      }
      carried->parts.emplace_back(move.to + it->substr(move.from.size()),
                                  std::make_shared<const std::string>(std::move(bytes)));
    }
    made.push_back(std::move(carried));
  }
  VARNEL_RETURN_IF_ERROR(report("documents", n, n));

  // Positions count the edited document; the carried list leaves it out.
  const bool beforeEdited = position <= editedDocIndex;
  const size_t at = static_cast<size_t>(beforeEdited ? position : position - 1);
  carriedDocs.insert(carriedDocs.begin() + static_cast<std::ptrdiff_t>(at), made.begin(), made.end());
  if (beforeEdited) editedDocIndex += n;
  // The edited document's pages are untouched: their previews stay.
  recordChangeScope(false, {}, false);
  std::vector<int64_t> placed;
  placed.reserve(made.size());
  for (int64_t k = 0; k < n; ++k) placed.push_back(position + k);
  return placed;
}

}  // namespace varnel
