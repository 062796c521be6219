#include "tolvey/package/partname.h"

#include <vector>

#include "internal/platform/format.h"
#include "tolvey/base/uri.h"
#include "tolvey/base/vocabulary.h"

namespace tolvey {

using platform::Errorf;
using platform::Result;

namespace {

// Bytes that may stand in a part path: unreserved (1), sub-delimiters (2),
// ":" (4), "@" (8), "/" (16); every other byte is 0.
struct PathTable {
  uint8_t c[256] = {};
  constexpr PathTable() {
    for (int b = 0; b < 256; ++b) {
      const bool alpha = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
      const bool digit = b >= '0' && b <= '9';
      if (alpha || digit || b == '-' || b == '.' || b == '_' || b == '~') c[b] = 1;
    }
    for (char s : std::string_view("!$&'()*+,;=")) c[static_cast<unsigned char>(s)] = 2;
    c[static_cast<unsigned char>(':')] = 4;
    c[static_cast<unsigned char>('@')] = 8;
    c[static_cast<unsigned char>('/')] = 16;
  }
};
constexpr PathTable kPath{};

bool pathByte(char c) { return kPath.c[static_cast<unsigned char>(c)] != 0; }
bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
bool unreserved(unsigned char b) {
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
         b == '_' || b == '~';
}

bool validUTF8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    int n;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      n = 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      n = 4;
    } else {
      return false;
    }
    if (i + static_cast<size_t>(n) > s.size()) return false;
    for (int k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + static_cast<size_t>(k)]) & 0xC0) != 0x80) return false;
    const unsigned char b1 = static_cast<unsigned char>(s[i + 1]);
    if (b == 0xE0 && b1 < 0xA0) return false;
    if (b == 0xED && b1 >= 0xA0) return false;
    if (b == 0xF0 && b1 < 0x90) return false;
    if (b == 0xF4 && b1 >= 0x90) return false;
    i += static_cast<size_t>(n);
  }
  return true;
}

platform::Error segmentError(std::string_view quoted) {
  return Errorf("%w: invalid part name segment in %q", ErrInvalidDocument(), quoted);
}

// Segment rules on a checked name: no empty segment, none ending in ".".
platform::Error checkSegments(std::string_view name, std::string_view quoted) {
  size_t start = 1;
  for (size_t i = 1; i <= name.size(); ++i) {
    if (i < name.size() && name[i] != '/') continue;
    if (i == start || name[i - 1] == '.') return segmentError(quoted);
    start = i + 1;
  }
  return {};
}

std::vector<std::string_view> splitSegments(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    out.push_back(path.substr(start, i - start));
    start = i + 1;
  }
  return out;
}

// The folder segments of a part name (all but the last); none for "/".
std::vector<std::string_view> folderSegments(std::string_view name) {
  if (name == "/" || name.empty()) return {};
  std::vector<std::string_view> segs = splitSegments(name.substr(1));
  segs.pop_back();
  return segs;
}

Result<std::string> foldPartPath(std::string_view base, std::string_view ref, std::string_view quoted) {
  std::vector<std::string_view> stack;
  std::string_view rest = ref;
  if (!rest.empty() && rest[0] == '/') {
    rest.remove_prefix(1);
  } else if (base != "/") {
    stack = folderSegments(base);
  }
  for (std::string_view seg : splitSegments(rest)) {
    if (seg.empty()) return Errorf("%w: empty path segment in %q", ErrInvalidDocument(), quoted);
    if (seg == ".") continue;
    if (seg == "..") {
      if (stack.empty()) return Errorf("%w: part reference escapes package root: %q", ErrInvalidDocument(), quoted);
      stack.pop_back();
      continue;
    }
    stack.push_back(seg);
  }
  const bool dirEnd = ref == "." || ref == ".." || (ref.size() >= 2 && ref.substr(ref.size() - 2) == "/.") ||
                      (ref.size() >= 3 && ref.substr(ref.size() - 3) == "/..");
  if (dirEnd) return Errorf("%w: part reference identifies a directory: %q", ErrInvalidDocument(), quoted);
  if (stack.empty()) return Errorf("%w: invalid part name %q", ErrInvalidDocument(), "/");
  std::string out;
  for (std::string_view seg : stack) {
    if (seg.back() == '.') return segmentError(quoted);
    out += '/';
    out.append(seg);
  }
  return out;
}

}  // namespace

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string partKey(std::string_view partName) { return asciiLower(partName); }

Result<std::string> opcNormalizePath(std::string_view path, bool decodeUnreserved) {
  std::string out;
  out.reserve(path.size());
  size_t i = 0;
  while (i < path.size()) {
    const char c = path[i];
    if (c != '%') {
      if (!pathByte(c)) return Errorf("%w: invalid URI path character in %q", ErrInvalidDocument(), path);
      out.push_back(c);
      ++i;
      continue;
    }
    std::string run;  // the decoded bytes of this run of escapes
    while (i < path.size() && path[i] == '%') {
      if (i + 2 >= path.size() || !isHex(path[i + 1]) || !isHex(path[i + 2]))
        return Errorf("%w: invalid percent escape in %q", ErrInvalidDocument(), path);
      const unsigned char b = static_cast<unsigned char>(hexValue(path[i + 1]) * 16 + hexValue(path[i + 2]));
      if (b == '/' || b == '\\') return Errorf("%w: forbidden percent escape in %q", ErrInvalidDocument(), path);
      if (unreserved(b)) {
        if (!decodeUnreserved) return Errorf("%w: forbidden percent escape in %q", ErrInvalidDocument(), path);
        out.push_back(static_cast<char>(b));
      } else {
        out += platform::Sprintf("%%%02X", static_cast<unsigned>(b));
      }
      run.push_back(static_cast<char>(b));
      i += 3;
    }
    if (!validUTF8(run)) return Errorf("%w: invalid UTF-8 percent escape in %q", ErrInvalidDocument(), path);
  }
  return out;
}

Result<std::string> opcPartNameSlow(std::string_view name) {
  if (name.find_first_of("?#") != std::string_view::npos)
    return Errorf("%w: invalid part name %q", ErrInvalidDocument(), name);
  VARNEL_ASSIGN_OR_RETURN(std::string out, opcNormalizePath(name, false));
  VARNEL_RETURN_IF_ERROR(checkSegments(out, name));
  return out;
}

Result<std::string> opcPartName(std::string_view name) {
  if (name.size() < 2 || name[0] != '/' || name[1] == '/')
    return Errorf("%w: invalid part name %q", ErrInvalidDocument(), name);
  size_t start = 1;
  for (size_t i = 1; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '%') return opcPartNameSlow(name);
    if (!pathByte(c)) {
      if (c == '?' || c == '#') return Errorf("%w: invalid part name %q", ErrInvalidDocument(), name);
      return Errorf("%w: invalid URI path character in %q", ErrInvalidDocument(), name);
    }
    if (c == '/') {
      if (i == start || name[i - 1] == '.') return segmentError(name);
      start = i + 1;
    }
  }
  if (start == name.size() || name.back() == '.') return segmentError(name);
  return std::string(name);
}

Result<std::string> resolvePart(std::string_view source, std::string_view target) {
  std::string base = "/";
  if (source != "/") {
    auto s = opcPartName(source);
    if (!s.ok()) return platform::Errorf("invalid source: %w", s.error());
    base = std::move(*s);
  }
  // Pre-scan: clean absolute targets are returned as they are, simple ones
  // folded without a URI parse.
  bool simple = false, clean = false;
  if (!target.empty() && !(target.size() >= 2 && target[0] == '/' && target[1] == '/')) {
    if (target[0] != '/') {
      simple = true;
      bool slashSeen = false;
      for (char c : target) {
        if (!pathByte(c) || (c == ':' && !slashSeen)) {
          simple = false;
          break;
        }
        if (c == '/') slashSeen = true;
      }
    } else if (target != "/") {
      simple = true;
      for (char c : target.substr(1))
        if (!pathByte(c)) {
          simple = false;
          break;
        }
      if (simple) clean = !checkSegments(target, target) && target.back() != '/' && target.back() != '.';
    }
  }
  if (clean) return std::string(target);
  if (simple) return foldPartPath(base, target, target);
  VARNEL_ASSIGN_OR_RETURN(ParsedURI u, opcURI(target));
  if (target.empty() || !u.Scheme.empty() || (target.size() >= 2 && target[0] == '/' && target[1] == '/'))
    return Errorf("%w: target is not an internal part reference: %q", ErrInvalidDocument(), target);
  if (target.find_first_of("?#") != std::string_view::npos)
    return Errorf("%w: query or fragment in part reference: %q", ErrUnsupportedFeature(), target);
  VARNEL_ASSIGN_OR_RETURN(std::string path, opcNormalizePath(target, true));
  return foldPartPath(base, path, target);
}

Result<std::string> relativePart(std::string_view from, std::string_view to) {
  std::string f = "/";
  if (from != "/") {
    VARNEL_ASSIGN_OR_RETURN(f, opcPartName(from));
  }
  VARNEL_ASSIGN_OR_RETURN(std::string t, opcPartName(to));
  const std::vector<std::string_view> base = folderSegments(f);
  const std::vector<std::string_view> target = splitSegments(std::string_view(t).substr(1));
  size_t common = 0;
  while (common < base.size() && common + 1 < target.size() && base[common] == target[common]) ++common;
  std::string out;
  for (size_t i = common; i < base.size(); ++i) out += "../";
  const bool up = !out.empty();
  for (size_t i = common; i < target.size(); ++i) {
    if (i > common) out += '/';
    out.append(target[i]);
  }
  if (!up && common < target.size() && target[common].find(':') != std::string_view::npos) out = "./" + out;
  return out;
}

bool opcRelationshipName(std::string_view name) {
  const size_t slash = name.rfind('/');
  if (slash == std::string_view::npos) return false;
  const std::string last = asciiLower(name.substr(slash + 1));
  if (last.size() < 5 || last.substr(last.size() - 5) != ".rels") return false;
  const std::string_view folderPath = name.substr(0, slash);
  const size_t prev = folderPath.rfind('/');
  if (prev == std::string_view::npos) return false;
  if (asciiLower(folderPath.substr(prev + 1)) != "_rels") return false;
  return last.size() > 5 || prev == 0;
}

std::string relationshipSource(std::string_view relsName) {
  if (asciiLower(relsName) == "/_rels/.rels") return "/";
  const size_t slash = relsName.rfind('/');
  const std::string_view last = relsName.substr(slash + 1);
  const std::string_view folder = relsName.substr(0, slash);  // ends with "_rels"
  const std::string_view parent = folder.substr(0, folder.size() - 5);
  return std::string(parent) + std::string(last.substr(0, last.size() - 5));
}

std::string relationshipsPartName(std::string_view source) {
  if (source == "/" || source.empty()) return "/_rels/.rels";
  const size_t slash = source.rfind('/');
  return std::string(source.substr(0, slash + 1)) + "_rels/" + std::string(source.substr(slash + 1)) + ".rels";
}

Result<InternalURI> parseInternalURI(std::string_view link) {
  InternalURI r;
  if (link.empty()) return r;
  if (!(link.size() >= 2 && link[0] == '/' && link[1] == '/')) {
    bool direct = true;
    bool hashSeen = false, stop = false;
    for (char c : link) {
      if (c == '#') {
        if (hashSeen) {
          direct = false;
          break;
        }
        hashSeen = true;
        stop = true;
        continue;
      }
      if (!pathByte(c)) {
        direct = false;
        break;
      }
      if (c == '/') stop = true;
      if (c == ':' && !stop) {
        direct = false;
        break;
      }
    }
    if (direct) {
      const size_t hash = link.find('#');
      r.path = std::string(link.substr(0, hash));
      if (hash != std::string_view::npos) r.fragment = std::string(link.substr(hash + 1));
      return r;
    }
  }
  VARNEL_ASSIGN_OR_RETURN(ParsedURI u, opcURI(link));
  std::string path = u.Opaque.empty() ? u.Path : u.Opaque;
  r.path = std::move(path);
  r.hasQuery = !u.RawQuery.empty() || u.ForceQuery;
  // The fragment is decoded.
  std::string frag;
  for (size_t i = 0; i < u.Fragment.size(); ++i) {
    if (u.Fragment[i] == '%' && i + 2 < u.Fragment.size() && isHex(u.Fragment[i + 1]) && isHex(u.Fragment[i + 2])) {
      frag.push_back(static_cast<char>(hexValue(u.Fragment[i + 1]) * 16 + hexValue(u.Fragment[i + 2])));
      i += 2;
    } else {
      frag.push_back(u.Fragment[i]);
    }
  }
  r.fragment = std::move(frag);
  return r;
}

}  // namespace tolvey
