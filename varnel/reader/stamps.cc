// Seal stamps: the signature-list index, the pending and completed stamps of
// pages, and the seal-image cache.

#include "varnel/reader/stamps.h"

#include <algorithm>

#include "internal/base/file/file.h"
#include "internal/platform/format.h"
#include "internal/platform/strings.h"
#include "varnel/model/resource_id.h"
#include "varnel/model/resource_index.h"
#include "varnel/reader/entry_read.h"
#include "varnel/reader/reader.h"

namespace varnel {

using platform::Error;
using platform::Result;
namespace xml = platform::xml;

const Error& errSealImagesUnsupported() {
  static const Error e = Error::New("seal images not supported");
  return e;
}

std::string normalizeSignType(std::string_view t) {
  const std::string_view s = platform::TrimSpace(t);
  if (s.empty() || platform::AsciiEqualFold(s, "Seal")) return "Seal";
  if (platform::AsciiEqualFold(s, "Sign")) return "Sign";
  return std::string(s);
}

Result<Box> parseSignatureStampBox(std::string_view text) {
  auto b = ParseBox(text);
  if (!b.ok()) return platform::Errorf("invalid signature stamp box: %s", text);
  return *b;
}

namespace {

// URL query-component escaping.
std::string queryEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string Stamp::ObjectID() const { return "signature:" + queryEscape(SignatureID) + ":" + queryEscape(ID); }

// ---- the parts read ----

namespace {

// The last attribute of this local name, in any namespace: the plain record
// decoding of the signature parts matches attributes by local name.
std::string attrAnyNS(const xml::StartElement& s, std::string_view local) {
  std::string v;
  for (const xml::Attr& a : s.attr)
    if (a.name.local == local) v.assign(a.value);
  return v;
}

struct signatureEntry {
  std::string ID;
  std::string BaseLoc;
  std::string Type;
};

struct signatureList {
  std::vector<signatureEntry> List;

  Error UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
    if (start.name.local != "Signatures") return platform::Errorf("expected Signatures root, got %s", start.name.local);
    return d.Children([&](const xml::StartElement& c) -> Error {
      if (c.name.local != "Signature") return d.Skip();
      List.push_back({attrAnyNS(c, "ID"), attrAnyNS(c, "BaseLoc"), attrAnyNS(c, "Type")});
      return d.Skip();
    });
  }
};

struct stampAnnot {
  std::string ID, PageRef, Boundary, Clip;
};

struct signatureFile {
  std::string SignedValue;
  std::string SealBaseLoc;
  std::vector<stampAnnot> StampAnnot;

  Error UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
    if (start.name.local != "Signature") return platform::Errorf("expected Signature root, got %s", start.name.local);
    return d.Children([&](const xml::StartElement& c) -> Error {
      if (c.name.local == "SignedValue") {
        SignedValue.clear();
        return d.ReadText(&SignedValue);
      }
      if (c.name.local != "SignedInfo") return d.Skip();
      return d.Children([&](const xml::StartElement& i) -> Error {
        if (i.name.local == "StampAnnot") {
          StampAnnot.push_back(
              {attrAnyNS(i, "ID"), attrAnyNS(i, "PageRef"), attrAnyNS(i, "Boundary"), attrAnyNS(i, "Clip")});
          return d.Skip();
        }
        if (i.name.local != "Seal") return d.Skip();
        SealBaseLoc.clear();
        return d.Children([&](const xml::StartElement& s) -> Error {
          if (s.name.local != "BaseLoc") return d.Skip();
          SealBaseLoc.clear();
          return d.ReadText(&SealBaseLoc);
        });
      });
    });
  }
};

template <class T>
Error decodeStream(const platform::Context& ctx, platform::Reader& s, T& out) {
  platform::ContextReader guarded(ctx, s);
  xml::Decoder d(guarded);
  return d.Decode(out);
}

// A location resolved against a part, as a valid package path or nothing.
std::string resolvedPartPath(std::string_view owner, std::string_view reference) {
  const std::string p = resolveResourcePath(owner, "", reference);
  if (p.empty()) return "";
  std::string clean = cleanPackagePath(p);
  return validPackagePath(clean) ? clean : std::string();
}

}  // namespace

// ---- the index ----

void Reader::resetStampState() {
  sigIndexLoaded = false;
  stamps.clear();
  pendingStamps.clear();
  pageStampsLoaded.clear();
  pendingStampKeys.reset();
  stampCanon.reset();
  stampCanonLen = 0;
}

Error Reader::ensureSignatureIndexContext(const platform::Context& ctx) {
  if (Error e = ctx.Err()) return e;
  if (!ofd && !doc) return {};
  auto d = docStructureContext(ctx);
  if (!d.ok()) return d.error();
  if (sigIndexLoaded) return {};
  const std::shared_ptr<Document> keep = *d;
  Error e = parseSignatures(ctx, *keep);
  if (e && !platform::Is(e, file::ErrNotExist())) return e;
  if (Error ce = ctx.Err()) return ce;
  sigIndexLoaded = true;
  return {};
}

Error Reader::parseSignatures(const platform::Context& ctx, const Document& d) {
  if (Error e = ctx.Err()) return e;
  if (d.Signatures.empty()) return {};
  const std::string listPath = ResPath(d.Signatures);
  auto s = openFile(listPath);
  if (!s.ok()) return s.error();
  signatureList list;
  Error e = decodeStream(ctx, **s, list);
  platform::CloseAfterReading(**s);
  if (e) return platform::Errorf("parse signatures %s: %w", listPath, e);

  // Every entry of the list counts: this reader opens only a document's own
  // root (no versions), and a list shared by several documents shows all of
  // its seals in each until the signature subsystem narrows the view.
  stringMap<int64_t> pageByID;
  for (size_t i = 0; i < d.Pages.Page.size(); ++i) {
    const std::string& id = d.Pages.Page[i].ID;
    if (!id.empty()) pageByID.insert_or_assign(id, static_cast<int64_t>(i) + 1);
  }
  stringMap<std::vector<Stamp>> pending;
  for (const signatureEntry& entry : list.List) {
    if (Error ce = ctx.Err()) return ce;
    if (normalizeSignType(entry.Type) != "Seal") continue;
    const std::string sigPath = resolvedPartPath(listPath, entry.BaseLoc);
    if (sigPath.empty()) continue;
    auto f = openFile(sigPath);
    if (!f.ok()) {
      if (platform::Is(f.error(), file::ErrNotExist())) continue;
      return platform::Errorf("open signature %s: %w", sigPath, f.error());
    }
    signatureFile sig;
    Error de = decodeStream(ctx, **f, sig);
    platform::CloseAfterReading(**f);
    if (de) return platform::Errorf("parse signature %s: %w", sigPath, de);
    if (sig.StampAnnot.empty()) continue;
    stampSealSource source{resolvedPartPath(sigPath, sig.SealBaseLoc), resolvedPartPath(sigPath, sig.SignedValue)};
    if (source.sealPath.empty() && source.signedValuePath.empty()) continue;
    for (const stampAnnot& a : sig.StampAnnot) {
      if (Error ce = ctx.Err()) return ce;
      const int64_t* page = resourceValue(pageByID, a.PageRef);
      if (page == nullptr) continue;
      auto box = parseSignatureStampBox(a.Boundary);
      if (!box.ok()) continue;
      std::optional<Box> clip;
      if (!a.Clip.empty()) {
        auto c = parseSignatureStampBox(a.Clip);
        if (!c.ok()) continue;
        clip = *c;
      }
      Stamp st;
      st.ID = a.ID;
      st.SignatureID = entry.ID;
      st.Box = *box;
      st.Clip = clip;
      st.sealSource = source;
      pending[d.Pages.Page[static_cast<size_t>(*page - 1)].ID].push_back(std::move(st));
    }
  }
  if (Error ce = ctx.Err()) return ce;
  pendingStamps = std::move(pending);
  pendingStampKeys.reset();
  return {};
}

// ---- page keys ----

std::optional<std::string> Reader::resolveStampMapByCanon(std::string_view canon) {
  bool rebuilt = false;
  auto rebuild = [&] {
    stringMap<std::string> m;
    for (const auto& [k, v] : stamps) {
      const std::string_view c = canonicalIDView(k);
      if (c.empty()) continue;
      auto [it, inserted] = m.try_emplace(std::string(c), k);
      if (!inserted && k < it->second) it->second = k;
    }
    stampCanon = std::move(m);
    stampCanonLen = static_cast<int64_t>(stamps.size());
    rebuilt = true;
  };
  if (!stampCanon || stampCanonLen != static_cast<int64_t>(stamps.size())) rebuild();
  auto it = stampCanon->find(canon);
  if (it != stampCanon->end() && stamps.find(it->second) != stamps.end()) return it->second;
  const bool stale = it != stampCanon->end();
  if (!rebuilt && (stale || !stamps.empty())) {
    rebuild();
    it = stampCanon->find(canon);
    if (it != stampCanon->end() && stamps.find(it->second) != stamps.end()) return it->second;
  }
  return std::nullopt;
}

std::vector<std::string> Reader::pendingStampCandidates(std::string_view canon) {
  if (pendingStamps.empty() || canon.empty()) return {};
  if (!pendingStampKeys) {
    stringMap<std::vector<std::string>> m;
    for (const auto& [k, v] : pendingStamps) {
      const std::string_view c = canonicalIDView(k);
      if (!c.empty()) m[std::string(c)].push_back(k);
    }
    for (auto& [c, keys] : m) std::sort(keys.begin(), keys.end());
    pendingStampKeys = std::move(m);
  }
  auto it = pendingStampKeys->find(canon);
  return it != pendingStampKeys->end() ? it->second : std::vector<std::string>();
}

std::string Reader::resolveStampPageID(std::string_view p) {
  if (stamps.find(p) != stamps.end() || pendingStamps.find(p) != pendingStamps.end()) return std::string(p);
  const std::string_view c = canonicalIDView(p);
  if (c.empty()) return std::string(p);
  if (!stamps.empty()) {
    if (auto k = resolveStampMapByCanon(c)) return *k;
  }
  if (!pendingStamps.empty()) {
    auto candidates = pendingStampCandidates(c);
    if (!candidates.empty()) return candidates.front();
  }
  if (auto k = resolveDocPageIDByCanon(c)) return *k;
  return std::string(p);
}

// ---- completing pages ----

Result<loadedStampMedia> stampSealCache::load(const platform::Context& ctx, const Reader& r,
                                              const std::string& sealPath, const std::string& signedValuePath) {
  if (Error e = ctx.Err()) return e;
  const stampSealSource key{sealPath, signedValuePath};
  if (cache) {
    if (auto hit = cache->get(key)) return std::move(*hit);
  }
  // The picture lies inside the seal file or the signed value; finding it
  // means parsing the seal's structures. Only a source with neither file
  // present is known to have no picture.
  for (const std::string* p : {&sealPath, &signedValuePath}) {
    if (p->empty() || !r.hasPackageFile(*p)) continue;
    return platform::Errorf("seal image %s: %w", *p, errSealImagesUnsupported());
  }
  if (Error e = ctx.Err()) return e;
  loadedStampMedia none;
  const int64_t cost = static_cast<int64_t>(sealPath.size() + signedValuePath.size()) + 64;
  if (cache) cache->put(key, none, cost);
  return none;
}

Error Reader::ensurePageStampsContext(const platform::Context& ctx, std::string_view p) {
  if (Error e = ctx.Err()) return e;
  if (Error e = ensureSignatureIndexContext(ctx)) return e;
  const std::string r = resolveStampPageID(p);
  if (pageStampsLoaded.count(r) != 0 || pageStampsLoaded.find(p) != pageStampsLoaded.end()) {
    pageStampsLoaded.insert(r);
    pageStampsLoaded.emplace(p);
    return {};
  }
  std::vector<Stamp> gathered;
  std::vector<std::string> taken;
  if (auto it = pendingStamps.find(r); it != pendingStamps.end()) {
    gathered = it->second;
    taken.push_back(r);
  }
  const std::string_view canon = canonicalIDView(r);
  if (!canon.empty() && !pendingStamps.empty()) {
    for (const std::string& k : pendingStampCandidates(canon)) {
      if (k == r) continue;
      auto it = pendingStamps.find(k);
      if (it == pendingStamps.end()) continue;
      gathered.insert(gathered.end(), it->second.begin(), it->second.end());
      taken.push_back(k);
    }
  }
  if (gathered.empty()) {
    pageStampsLoaded.insert(r);
    pageStampsLoaded.emplace(p);
    return {};
  }
  if (!stampSeals) stampSeals = newStampSealCache(runtime);

  std::vector<Stamp> done;
  if (auto it = stamps.find(r); it != stamps.end()) {
    for (const Stamp& s : it->second) {
      if (s.Data.empty()) continue;
      Stamp kept = s;
      kept.sealSource = {};
      done.push_back(std::move(kept));
    }
  }
  for (Stamp& s : gathered) {
    if (Error e = ctx.Err()) return e;
    if (!s.Data.empty()) {
      s.sealSource = {};
      done.push_back(std::move(s));
      continue;
    }
    if (s.sealSource.sealPath.empty() && s.sealSource.signedValuePath.empty()) continue;
    auto media = stampSeals->load(ctx, *this, s.sealSource.sealPath, s.sealSource.signedValuePath);
    if (!media.ok()) return media.error();
    if (media->sealData.empty()) continue;
    s.Type = media->sealType;
    s.Data = std::move(media->sealData);
    s.sealSource = {};
    done.push_back(std::move(s));
  }
  if (Error e = ctx.Err()) return e;

  if (!done.empty()) {
    stamps.insert_or_assign(r, std::move(done));
    if (stampCanon) {
      const std::string_view c = canonicalIDView(r);
      if (!c.empty()) {
        auto [it, inserted] = stampCanon->try_emplace(std::string(c), r);
        if (!inserted && r < it->second) it->second = r;
      }
      stampCanonLen = static_cast<int64_t>(stamps.size());
    }
  } else if (stamps.erase(r) != 0) {
    stampCanon.reset();
  }
  bool removed = false;
  for (const std::string& k : taken) removed |= pendingStamps.erase(k) != 0;
  if (removed && pendingStampKeys && !canon.empty()) pendingStampKeys->erase(std::string(canon));
  pageStampsLoaded.insert(r);
  pageStampsLoaded.emplace(p);
  return {};
}

Error Reader::ensureAllStampsContext(const platform::Context& ctx) {
  if (Error e = ensureSignatureIndexContext(ctx)) return e;
  std::vector<std::string> keys;
  keys.reserve(pendingStamps.size());
  for (const auto& [k, v] : pendingStamps) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  for (const std::string& k : keys) {
    if (Error e = ensurePageStampsContext(ctx, k)) return e;
  }
  return ctx.Err();
}

}  // namespace varnel
