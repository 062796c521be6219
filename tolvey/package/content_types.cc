// Content types: the content-types stream, part lookups and sizes, media
// types, and the standard content types of the XPS formats.
#include <algorithm>
#include <array>

#include "internal/platform/format.h"
#include "internal/platform/strings.h"
#include "tolvey/package/opc.h"

namespace tolvey {

using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool tokenChar(char c) {
  const unsigned char b = static_cast<unsigned char>(c);
  if (b <= 0x20 || b >= 0x7F) return false;
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

size_t tokenLength(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && tokenChar(s[i])) ++i;
  return i;
}

std::string_view trimLeftSpace(std::string_view s) {
  while (!s.empty() && (s[0] == ' ' || s[0] == '\t' || s[0] == '\r' || s[0] == '\n')) s.remove_prefix(1);
  return s;
}

std::string_view trimSpace(std::string_view s) {
  s = trimLeftSpace(s);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

const std::array<std::string_view, 5> kPackageSpecific = {
    "application/vnd.openxmlformats-package.relationships+xml",
    "application/vnd.openxmlformats-package.core-properties+xml",
    "application/vnd.openxmlformats-package.digital-signature-origin",
    "application/vnd.openxmlformats-package.digital-signature-certificate",
    "application/vnd.openxmlformats-package.digital-signature-xmlsignature+xml",
};

Error missingPart(const packageReader& p, const std::string& key) {
  if (p.missing) p.missing(key);
  return Errorf("%w: part %q: %w", ErrPartNotFound(), key, platform::Error::New("file does not exist"));
}

// The decoded bytes of an escape run must be UTF-8.
bool utf8Run(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    int n = b < 0x80 ? 1 : (b >= 0xC2 && b <= 0xDF) ? 2 : (b >= 0xE0 && b <= 0xEF) ? 3 : (b >= 0xF0 && b <= 0xF4) ? 4 : 0;
    if (n == 0 || i + static_cast<size_t>(n) > s.size()) return false;
    for (int k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + static_cast<size_t>(k)]) & 0xC0) != 0x80) return false;
    if (n >= 3) {
      const unsigned char b1 = static_cast<unsigned char>(s[i + 1]);
      if ((b == 0xE0 && b1 < 0xA0) || (b == 0xED && b1 >= 0xA0) || (b == 0xF0 && b1 < 0x90) ||
          (b == 0xF4 && b1 >= 0x90))
        return false;
    }
    i += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// ---- media types ----

Result<MediaType> parseMediaType(std::string_view v) {
  auto invalid = [] { return Error::New("mime: invalid media parameter"); };
  const size_t semi = v.find(';');
  const std::string_view base = v.substr(0, semi);
  MediaType mt;
  const std::string type = platform::ToLower(trimSpace(base));
  {
    std::string_view t = type;
    const size_t n = tokenLength(t);
    if (n == 0) return Error::New("mime: no media type");
    t.remove_prefix(n);
    if (!t.empty()) {
      if (t[0] != '/') return Error::New("mime: expected slash after first token");
      t.remove_prefix(1);
      const size_t m = tokenLength(t);
      if (m == 0) return Error::New("mime: expected token after slash");
      t.remove_prefix(m);
      if (!t.empty()) return Error::New("mime: unexpected content after media subtype");
    }
  }
  mt.type = type;
  std::string_view rest = semi == std::string_view::npos ? std::string_view() : v.substr(semi);
  for (;;) {
    rest = trimLeftSpace(rest);
    if (rest.empty()) break;
    std::string_view r = rest;
    if (r[0] != ';') return invalid();
    r.remove_prefix(1);
    r = trimLeftSpace(r);
    const size_t n = tokenLength(r);
    if (n == 0) {
      if (trimSpace(rest) == ";") break;  // a trailing semicolon is ignored
      return invalid();
    }
    std::string name = platform::ToLower(r.substr(0, n));
    r.remove_prefix(n);
    r = trimLeftSpace(r);
    if (r.empty() || r[0] != '=') return invalid();
    r.remove_prefix(1);
    r = trimLeftSpace(r);
    std::string value;
    if (!r.empty() && r[0] == '"') {
      size_t i = 1;
      bool closed = false;
      while (i < r.size()) {
        if (r[i] == '"') {
          closed = true;
          ++i;
          break;
        }
        if (r[i] == '\\' && i + 1 < r.size()) ++i;
        value.push_back(r[i]);
        ++i;
      }
      if (!closed) return invalid();
      r.remove_prefix(i);
    } else {
      const size_t m = tokenLength(r);
      if (m == 0) return invalid();
      value = std::string(r.substr(0, m));
      r.remove_prefix(m);
    }
    for (const auto& p : mt.params)
      if (p.first == name) return Error::New("mime: duplicate parameter name");
    mt.params.emplace_back(std::move(name), std::move(value));
    rest = r;
  }
  return mt;
}

std::string opcMediaTypeBase(std::string_view contentType) {
  return std::string(trimSpace(contentType.substr(0, contentType.find(';'))));
}

bool opcNormalizeExtension(std::string_view ext, std::string* out) {
  out->clear();
  if (ext.empty()) return false;
  size_t i = 0;
  while (i < ext.size()) {
    const char c = ext[i];
    if (c != '%') {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '~' || std::string_view("!$&'()*+,:=@").find(c) != std::string_view::npos;
      if (!ok) return false;
      out->push_back(c);
      ++i;
      continue;
    }
    std::string run;
    while (i < ext.size() && ext[i] == '%') {
      if (i + 2 >= ext.size() || !isHex(ext[i + 1]) || !isHex(ext[i + 2])) return false;
      const unsigned char b = static_cast<unsigned char>(hexValue(ext[i + 1]) * 16 + hexValue(ext[i + 2]));
      if (b == '/' || b == '.' || b == '\\') return false;
      const bool keep = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
                        b == '_' || b == '~';
      if (keep) {
        out->push_back(static_cast<char>(b));
      } else {
        *out += platform::Sprintf("%%%02X", static_cast<unsigned>(b));
      }
      run.push_back(static_cast<char>(b));
      i += 3;
    }
    if (!utf8Run(run)) return false;
  }
  return true;
}

bool opcMetadataPart(std::string_view name, std::string_view contentType) {
  return opcRelationshipName(name) || platform::AsciiEqualFold(name, kContentTypesPartName) ||
         platform::AsciiEqualFold(contentType, kCorePropertiesContentType);
}

// ---- the content-types stream ----

Error packageReader::parseContentTypesContext(const platform::Context& ctx, std::string_view data, Tables& t) const {
  int registered = 0;
  auto visit = [&](const xmlName& name, std::span<const xmlAttr>, const std::map<std::string, std::string>& plain) -> Error {
    VARNEL_RETURN_IF_ERROR(ctx.Err());
    VARNEL_RETURN_IF_ERROR(opcAttributes(plain, {"ContentType", "Extension", "PartName"}));
    auto get = [&plain](const char* k) -> std::string {
      auto it = plain.find(k);
      return it == plain.end() ? std::string() : it->second;
    };
    const std::string type = get("ContentType");
    auto badType = [&] { return Errorf("%w: invalid content type %q", ErrInvalidDocument(), type); };
    auto parsed = parseMediaType(type);
    if (!parsed.ok() || parsed->type.find('/') == std::string::npos) return badType();
    if (type.find_first_of("\r\n\t") != std::string::npos || (!type.empty() && (isSpace(type.front()) || isSpace(type.back()))))
      return badType();
    {
      std::string_view head = std::string_view(type).substr(0, type.find(';'));
      while (!head.empty() && head.back() == ' ') head.remove_suffix(1);
      if (head.find(' ') != std::string_view::npos) return badType();
    }
    const size_t semis = static_cast<size_t>(std::count(type.begin(), type.end(), ';'));
    if (semis > 0 && semis != parsed->params.size()) return badType();
    if (!parsed->params.empty() &&
        std::find(kPackageSpecific.begin(), kPackageSpecific.end(), parsed->type) != kPackageSpecific.end())
      return Errorf("%w: parameters on package-specific content type %q", ErrInvalidDocument(), type);
    if (name.Local == "Default") {
      const std::string ext = get("Extension");
      if (plain.size() != 2 || ext.empty()) return Errorf("%w: invalid Default attributes", ErrInvalidDocument());
      std::string normal;
      if (!opcNormalizeExtension(ext, &normal)) return Errorf("%w: invalid extension %q", ErrInvalidDocument(), ext);
      const std::string lower = platform::ToLower(normal);
      if (t.defaults.contains(lower)) return Errorf("%w: duplicate content type default %q", ErrInvalidDocument(), ext);
      t.defaults[lower] = type;
    } else if (name.Local == "Override") {
      auto part = plain.contains("PartName") ? opcPartName(get("PartName")) : Result<std::string>(Error::New("none"));
      if (!part.ok() || plain.size() != 2)
        return Errorf("%w: invalid Override part name or attributes", ErrInvalidDocument());
      const std::string key = partKey(*part);
      if (t.overrides.contains(key))
        return Errorf("%w: duplicate content type override %q", ErrInvalidDocument(), *part);
      t.overrides[key] = type;
    } else {
      return Errorf("%w: unexpected content type element %q", ErrInvalidDocument(), name.Local);
    }
    ++registered;
    return {};
  };
  VARNEL_RETURN_IF_ERROR(opcMetadataContext(ctx, data, kContentTypesNamespace, "Types", limits, visit));
  if (registered == 0) return Errorf("%w: empty content types stream", ErrInvalidDocument());
  return {};
}

// ---- lookups ----

std::string packageReader::declaredContentTypeKey(const std::string& key) const {
  if (auto it = tables->overrides.find(key); it != tables->overrides.end() && !it->second.empty()) return it->second;
  const size_t slash = key.rfind('/');
  const std::string last = key.substr(slash == std::string::npos ? 0 : slash + 1);
  const size_t dot = last.rfind('.');
  if (dot == std::string::npos) return {};
  if (auto it = tables->defaults.find(last.substr(dot + 1)); it != tables->defaults.end()) return it->second;
  return {};
}

std::string packageReader::declaredContentType(std::string_view name) const {
  auto it = tables->exactKeys.find(std::string(name));
  return declaredContentTypeKey(it != tables->exactKeys.end() ? it->second : platform::ToLower(name));
}

Result<std::string> packageReader::contentType(std::string_view name) const {
  VARNEL_ASSIGN_OR_RETURN(CanonicalKey k, resolveCanonicalKey(name));
  if (!tables->parts.contains(k.key) && !tables->data.contains(k.key)) return missingPart(*this, k.key);
  const std::string declared = declaredContentTypeKey(k.key);
  if (declared.empty()) return Errorf("%w: no content type for %q", ErrInvalidDocument(), name);
  if (opcRelationshipName(k.name)) {
    if (platform::AsciiEqualFold(declared, kRelationshipsContentType)) return std::string(kRelationshipsContentType);
    return Errorf("%w: incorrect relationship content type for %q", ErrInvalidDocument(), name);
  }
  return declared;
}

bool packageReader::isSkippedUntypedPart(std::string_view name, bool lenient) const {
  if (!lenient || platform::AsciiEqualFold(name, kContentTypesPartName)) return false;
  if (declaredContentType(name).empty()) return true;
  if (opcRelationshipName(name)) {
    const std::string src = relationshipSource(name);
    if (src == "/") return false;
    const std::string key = partKey(src);
    return tables->names.contains(key) && declaredContentTypeKey(key).empty();
  }
  return false;
}

Result<uint64_t> packageReader::partSize(const std::string& key) const {
  if (auto it = tables->data.find(key); it != tables->data.end()) return static_cast<uint64_t>(it->second.size());
  if (auto it = tables->parts.find(key); it != tables->parts.end()) {
    uint64_t sum = 0;
    for (const platform::zip::File* f : it->second) {
      if (sum > UINT64_MAX - f->uncompressed_size64)
        return Errorf("%w: part size overflow", ErrResourceLimitExceeded());
      sum += f->uncompressed_size64;
    }
    return sum;
  }
  return missingPart(*this, key);
}

// ---- standard content types ----

bool standardXPSContentType(Format f, std::string_view contentType) {
  static const std::array<std::string_view, 20> kEvery = {
      "application/vnd.openxmlformats-package.relationships+xml",
      "application/vnd.openxmlformats-package.core-properties+xml",
      "application/vnd.openxmlformats-package.digital-signature-origin",
      "application/vnd.openxmlformats-package.digital-signature-certificate",
      "application/vnd.openxmlformats-package.digital-signature-xmlsignature+xml",
      "application/vnd.ms-package.xps-signaturedefinitions+xml",
      "application/vnd.ms-package.xps-fixeddocumentsequence+xml",
      "application/vnd.ms-package.xps-fixeddocument+xml",
      "application/vnd.ms-package.xps-fixedpage+xml",
      "application/vnd.ms-package.xps-discard-control+xml",
      "application/vnd.ms-package.xps-documentstructure+xml",
      "application/vnd.ms-package.xps-storyfragments+xml",
      "application/vnd.ms-package.xps-resourcedictionary+xml",
      "image/png",
      "image/jpeg",
      "image/tiff",
      "image/vnd.ms-photo",
      "application/vnd.ms-opentype",
      "application/vnd.ms-package.obfuscated-opentype",
      "application/vnd.ms-color.iccprofile",
  };
  const std::string t = platform::ToLower(trimSpace(contentType));
  if (std::find(kEvery.begin(), kEvery.end(), t) != kEvery.end()) return true;
  if (t == "application/vnd.ms-printing.printticket+xml") return f == Format::kXPS;
  if (t == "model/x3d+xml" || t == "model/x3d+binary") return f != Format::kXPS;
  return false;
}

bool matchStandardContentType(Format f, std::string_view declared, std::string_view expected) {
  if (expected.empty()) return false;
  if (standardXPSContentType(f, expected)) {
    if (declared.find(';') != std::string_view::npos) return false;
    return platform::AsciiEqualFold(declared, expected);
  }
  if (declared.find(';') != std::string_view::npos) {
    auto mt = parseMediaType(declared);
    if (!mt.ok()) return false;
    return platform::AsciiEqualFold(mt->type, expected);
  }
  return platform::AsciiEqualFold(declared, expected);
}

bool requiredResourceMedia(int kind, std::string_view contentType) {
  auto any = [&](std::initializer_list<std::string_view> types) {
    for (std::string_view t : types)
      if (matchStandardContentType(Format::kOpenXPS, contentType, t)) return true;
    return false;
  };
  switch (kind) {
    case 1: return any({"application/vnd.ms-opentype", "application/vnd.ms-package.obfuscated-opentype"});
    case 2: return any({"image/jpeg", "image/png", "image/tiff", "image/vnd.ms-photo"});
    case 3: return any({"application/vnd.ms-color.iccprofile"});
    case 4: return any({kResourceDictionaryContentType});
    case 5: return platform::AsciiEqualFold(contentType, "model/x3d+xml") ||
                   platform::AsciiEqualFold(contentType, "model/x3d+binary");
    default: return false;
  }
}

}  // namespace tolvey
