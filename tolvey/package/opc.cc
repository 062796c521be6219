#include "tolvey/package/opc.h"

#include <algorithm>

#include "internal/platform/format.h"
#include "internal/platform/strings.h"
#include "internal/platform/xml/xml.h"

namespace tolvey {

using platform::Error;
using platform::Errorf;
using platform::Result;


namespace {

std::string LowerASCII(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// "name/[N].piece" or "name/[N].last.piece": the part name, the index and
// whether it is the last piece.
bool SplitPiece(const std::string& lower, std::string& part, int64_t& index, bool& last) {
  const size_t slash = lower.rfind('/');
  if (slash == std::string::npos || slash + 1 >= lower.size() || lower[slash + 1] != '[') return false;
  const std::string tail = lower.substr(slash + 1);
  const size_t close = tail.find(']');
  if (close == std::string::npos || close < 2) return false;
  const std::string rest = tail.substr(close + 1);
  if (rest == ".piece") last = false;
  else if (rest == ".last.piece") last = true;
  else return false;
  index = 0;
  for (size_t i = 1; i < close; ++i) {
    if (tail[i] < '0' || tail[i] > '9' || index > 100000000) return false;
    index = index * 10 + (tail[i] - '0');
  }
  part = lower.substr(0, slash);
  return true;
}

std::string RelationshipsPartFor(const std::string& source) {
  if (source == "/" || source.empty()) return "/_rels/.rels";
  const size_t slash = source.rfind('/');
  return source.substr(0, slash + 1) + "_rels/" + source.substr(slash + 1) + ".rels";
}

}  // namespace

bool matchesStandardContentType(const std::string& declared, const std::string& standard) {
  return LowerASCII(std::string(platform::TrimSpace(declared))) == LowerASCII(standard);
}

Result<std::string> resolvePartReference(const std::string& source, const std::string& target) {
  std::string t = target;
  if (const size_t cut = t.find_first_of("?#"); cut != std::string::npos) t = t.substr(0, cut);
  if (t.empty()) return Errorf("%w: empty part reference", ErrInvalidDocument());
  if (t.find("://") != std::string::npos) return Errorf("%w: part reference %q is not in the package", ErrInvalidDocument(), target);
  std::string path;
  if (t[0] == '/') {
    path = t;
  } else {
    const std::string base = source.empty() ? "/" : source;
    path = base.substr(0, base.rfind('/') + 1) + t;
  }
  std::vector<std::string> segs;
  size_t i = 1;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    const std::string seg = path.substr(i, j - i);
    if (seg == "..") {
      if (segs.empty()) return Errorf("%w: part reference %q leaves the package", ErrInvalidDocument(), target);
      segs.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segs.push_back(seg);
    }
    i = j + 1;
  }
  if (segs.empty() || path.back() == '/') return Errorf("%w: part reference %q names no part", ErrInvalidDocument(), target);
  std::string out;
  for (const auto& s : segs) out += "/" + s;
  return out;
}

Result<std::unique_ptr<Package>> Package::Open(const platform::Context& ctx, std::shared_ptr<const platform::ReaderAt> src,
                                               int64_t size, const Limits& limits) {
  if (!src || size < 0) return Errorf("%w: invalid input", ErrInvalidDocument());
  if (auto e = ctx.Err()) return e;
  if (size > limits.MaxPackageBytes) return Errorf("%w: package exceeds %d bytes", ErrResourceLimitExceeded(), limits.MaxPackageBytes);
  platform::zip::ReaderOptions zo;
  zo.max_entries = static_cast<uint64_t>(limits.MaxPartCount) + 1024;
  auto zr = platform::zip::Reader::Open(std::move(src), size, zo);
  if (!zr.ok()) return Errorf("%w: %v", ErrInvalidDocument(), zr.error());
  std::unique_ptr<Package> p(new Package());
  p->limits_ = limits;
  p->zip_ = std::move(zr).value();
  struct PieceSet {
    std::map<int64_t, platform::zip::File> pieces;
    int64_t last = -1;
  };
  std::map<std::string, PieceSet> interleaved;
  size_t n = 0;
  for (const auto& f : p->zip_.Files()) {
    if (++n % 4096 == 0)
      if (auto e = ctx.Err()) return e;
    if (f.name.empty() || f.name.back() == '/') continue;
    const std::string lower = "/" + LowerASCII(f.name);
    std::string part;
    int64_t index;
    bool last;
    if (SplitPiece(lower, part, index, last)) {
      auto& set = interleaved[part];
      if (!set.pieces.emplace(index, f).second) return Errorf("%w: duplicate piece %q", ErrInvalidDocument(), f.name);
      if (last) set.last = index;
      continue;
    }
    if (p->parts_.count(lower)) return Errorf("%w: duplicate part name %q", ErrInvalidDocument(), f.name);
    Part pt;
    pt.pieces.push_back(f);
    pt.size = static_cast<int64_t>(f.uncompressed_size64);
    p->parts_.emplace(lower, std::move(pt));
  }
  for (auto& [name, set] : interleaved) {
    // Pieces must run 0..last without gaps, the last one marked.
    if (set.last < 0 || set.last + 1 != static_cast<int64_t>(set.pieces.size()) || set.pieces.rbegin()->first != set.last)
      return Errorf("%w: incomplete interleaved part %q", ErrInvalidDocument(), name);
    if (p->parts_.count(name)) return Errorf("%w: duplicate part name %q", ErrInvalidDocument(), name);
    Part pt;
    for (auto& [i, f] : set.pieces) {
      pt.size += static_cast<int64_t>(f.uncompressed_size64);
      pt.pieces.push_back(f);
    }
    p->parts_.emplace(name, std::move(pt));
  }
  if (static_cast<int64_t>(p->parts_.size()) > limits.MaxPartCount)
    return Errorf("%w: more than %d parts", ErrResourceLimitExceeded(), limits.MaxPartCount);
  if (auto e = p->LoadContentTypes(ctx)) return e;
  return p;
}

bool Package::HasPart(const std::string& name) const { return parts_.count(LowerASCII(name)) > 0; }

Result<std::vector<uint8_t>> Package::ReadPart(const platform::Context& ctx, const std::string& name,
                                               int64_t limit) const {
  auto it = parts_.find(LowerASCII(name));
  if (it == parts_.end()) return Errorf("%w: %s", ErrPartNotFound(), name);
  if (auto e = ctx.Err()) return e;
  if (limit >= 0 && it->second.size > limit)
    return Errorf("%w: part %s exceeds %d bytes", ErrResourceLimitExceeded(), name, limit);
  std::vector<uint8_t> out;
  for (const auto& f : it->second.pieces) {
    auto data = f.ReadAll(limit < 0 ? -1 : limit - static_cast<int64_t>(out.size()));
    if (!data.ok()) {
      if (platform::Is(data.error(), platform::zip::ErrLimit()))
        return Errorf("%w: part %s exceeds %d bytes", ErrResourceLimitExceeded(), name, limit);
      return Errorf("%w: %s: %v", ErrInvalidDocument(), name, data.error());
    }
    out.insert(out.end(), data->begin(), data->end());
  }
  return out;
}

Error Package::LoadContentTypes(const platform::Context& ctx) {
  auto data = ReadPart(ctx, "/[Content_Types].xml", limits_.MaxMetadataBytes);
  if (!data.ok()) {
    if (platform::Is(data.error(), ErrPartNotFound())) return Errorf("%w: missing [Content_Types].xml", ErrInvalidDocument());
    return data.error();
  }
  platform::xml::Options opts;
  opts.max_depth = static_cast<int>(limits_.MaxXMLDepth);
  platform::xml::Decoder d(std::span<const uint8_t>(*data), opts);
  int64_t nodes = 0;
  for (;;) {
    auto tok = d.Next();
    if (!tok.ok()) {
      if (platform::Is(tok.error(), platform::Eof())) break;
      return Errorf("%w: [Content_Types].xml: %v", ErrInvalidDocument(), tok.error());
    }
    if (++nodes > limits_.MaxXMLNodes) return Errorf("%w: [Content_Types].xml has too many nodes", ErrResourceLimitExceeded());
    const platform::xml::Token& t = **tok;
    if (!t.is_start()) continue;
    const auto* ct = t.start().Find("ContentType");
    if (t.name.local == "Default") {
      const auto* ext = t.start().Find("Extension");
      if (ext && ct) defaults_.emplace(LowerASCII(std::string(ext->value)), std::string(ct->value));
    } else if (t.name.local == "Override") {
      const auto* name = t.start().Find("PartName");
      if (name && ct) overrides_.emplace(LowerASCII(std::string(name->value)), std::string(ct->value));
    }
  }
  return {};
}

Result<std::string> Package::ContentType(const std::string& name) const {
  const std::string lower = LowerASCII(name);
  if (auto it = overrides_.find(lower); it != overrides_.end()) return it->second;
  const size_t slash = lower.rfind('/');
  const size_t dot = lower.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    if (auto it = defaults_.find(lower.substr(dot + 1)); it != defaults_.end()) return it->second;
  }
  return Errorf("%w: no content type for %s", ErrInvalidDocument(), name);
}

Result<std::vector<Relationship>> Package::Relationships(const platform::Context& ctx, const std::string& source) const {
  std::vector<Relationship> out;
  const std::string relsName = RelationshipsPartFor(source);
  if (!HasPart(relsName)) return out;
  VARNEL_ASSIGN_OR_RETURN(std::vector<uint8_t> data, ReadPart(ctx, relsName, limits_.MaxMetadataBytes));
  platform::xml::Options opts;
  opts.max_depth = static_cast<int>(limits_.MaxXMLDepth);
  platform::xml::Decoder d(std::span<const uint8_t>(data), opts);
  int64_t nodes = 0;
  for (;;) {
    auto tok = d.Next();
    if (!tok.ok()) {
      if (platform::Is(tok.error(), platform::Eof())) break;
      return Errorf("%w: %s: %v", ErrInvalidDocument(), relsName, tok.error());
    }
    if (++nodes > limits_.MaxXMLNodes) return Errorf("%w: %s has too many nodes", ErrResourceLimitExceeded(), relsName);
    const platform::xml::Token& t = **tok;
    if (!t.is_start() || t.name.local != "Relationship") continue;
    Relationship r;
    auto get = [&](const char* n) {
      const auto* a = t.start().Find(n);
      return a ? std::string(a->value) : std::string();
    };
    r.ID = get("Id");
    r.Type = get("Type");
    r.Target = get("Target");
    r.TargetMode = get("TargetMode");
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace tolvey
