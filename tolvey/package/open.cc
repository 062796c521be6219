// Opening a package: the archive layout, the entry table with interleaved
// pieces, the checks of every entry against the raw archive, and the
// content types of every part.
#include <algorithm>
#include <map>
#include <set>

#include "internal/platform/format.h"
#include "internal/platform/strings.h"
#include "tolvey/package/opc.h"

namespace tolvey {

using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

// A view of the input from `base` on, for the platform's archive reader,
// which expects the archive at offset 0.
class OffsetReaderAt final : public platform::ReaderAt {
 public:
  OffsetReaderAt(std::shared_ptr<const platform::ReaderAt> src, int64_t base, int64_t size)
      : src_(std::move(src)), base_(base), size_(size) {}
  Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t off) const override {
    if (off < 0) return Error::New("negative offset");
    if (off >= size_) return size_t{0};
    const size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buf.size()), size_ - off));
    return src_->ReadAt(buf.first(n), base_ + off);
  }
  int64_t Size() const override { return size_; }

 private:
  std::shared_ptr<const platform::ReaderAt> src_;
  int64_t base_, size_;
};

// Folder, regular file or neither, from the central record.
enum class EntryKind { kFile, kFolder, kOther };

EntryKind classify(const platform::zip::File& f) {
  if (!f.name.empty() && f.name.back() == '/') return EntryKind::kFolder;
  const int host = f.creator_version >> 8;
  if (host == 0 || host == 11 || host == 14) return (f.external_attrs & 0x10) ? EntryKind::kFolder : EntryKind::kFile;
  if (host == 3 || host == 19) {
    switch ((f.external_attrs >> 16) & 0xF000) {
      case 0x4000: return EntryKind::kFolder;
      case 0x1000: case 0x2000: case 0x6000: case 0xA000: case 0xC000: return EntryKind::kOther;
      default: return EntryKind::kFile;
    }
  }
  return EntryKind::kFile;
}

struct Piece {
  const platform::zip::File* file;
  int64_t index;
  bool last;
};

}  // namespace

Result<opcPiece> opcPieceName(std::string_view entryName) {
  const size_t slash = entryName.rfind('/');
  const std::string last = platform::ToLower(slash == std::string_view::npos ? entryName : entryName.substr(slash + 1));
  if (last.empty() || last[0] != '[' || platform::AsciiEqualFold(entryName, "[Content_Types].xml"))
    return opcPiece{std::string(entryName), -1, false};
  auto badName = [&] { return Errorf("%w: invalid piece name %q", ErrInvalidDocument(), entryName); };
  if (slash == std::string_view::npos || slash == 0) return badName();
  const size_t close = last.find(']');
  if (close == std::string::npos || close < 2) return badName();
  const std::string tail = last.substr(close);
  if (tail != "].piece" && tail != "].last.piece") return badName();
  const std::string digits = last.substr(1, close - 1);
  auto badNumber = [&] { return Errorf("%w: invalid piece number %q", ErrInvalidDocument(), entryName); };
  int64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return badNumber();
    n = n * 10 + (c - '0');
    if (n > 2147483647) return badNumber();
  }
  if (digits.size() > 1 && digits[0] == '0') return badNumber();
  return opcPiece{std::string(entryName.substr(0, slash)), n, tail == "].last.piece"};
}

Result<packageReader::CanonicalKey> packageReader::resolveCanonicalKey(std::string_view name) const {
  if (auto it = tables->exactKeys.find(std::string(name)); it != tables->exactKeys.end())
    return CanonicalKey{std::string(name), it->second};
  VARNEL_ASSIGN_OR_RETURN(std::string normal, opcPartName(name));
  std::string key = partKey(normal);
  return CanonicalKey{std::move(normal), std::move(key)};
}

Result<std::shared_ptr<packageReader>> newPackageReaderWithWarning(const platform::Context& ctx,
                                                                   std::shared_ptr<const platform::ReaderAt> src,
                                                                   int64_t size, WarningFunc warning,
                                                                   const Limits& limits) {
  if (!src || size < 0) return Errorf("%w: invalid package input", ErrInvalidDocument());
  VARNEL_RETURN_IF_ERROR(validateLimits(limits));
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  VARNEL_ASSIGN_OR_RETURN(packageZIPLayout layout, readPackageZIPEnd(ctx, *src, size, limits));
  VARNEL_RETURN_IF_ERROR(ctx.Err());

  std::shared_ptr<const platform::ReaderAt> view = src;
  if (layout.base != 0) view = std::make_shared<OffsetReaderAt>(src, layout.base, size - layout.base);
  platform::zip::ReaderOptions zopts;
  zopts.max_entries = static_cast<uint64_t>(limits.MaxPartCount) + 1;
  auto zr = platform::zip::Reader::Open(view, size - layout.base, zopts);
  if (!zr.ok()) return Errorf("%w: ZIP: %w", ErrInvalidDocument(), zr.error());

  auto t = std::make_shared<packageReader::Tables>();
  t->zip = std::move(*zr);
  t->comment = t->zip.Comment();
  const auto& files = t->zip.Files();
  if (static_cast<int64_t>(files.size()) > limits.MaxPartCount)
    return Errorf("%w: ZIP has more than %d entries", ErrResourceLimitExceeded(), limits.MaxPartCount);
  t->parts.reserve(files.size());
  t->names.reserve(files.size());
  t->exactKeys.reserve(files.size() * 2);

  std::set<std::string> lowered;
  uint64_t sum = 0;
  std::map<std::string, std::vector<Piece>> pieces;
  for (const platform::zip::File& f : files) {
    VARNEL_RETURN_IF_ERROR(ctx.Err());
    if (!lowered.insert(platform::ToLower(f.name)).second)
      return Errorf("%w: duplicate ZIP entry %q", ErrInvalidDocument(), f.name);
    if ((f.flags & 0x1) != 0 || (f.method != 0 && f.method != 8))
      return Errorf("%w: encrypted or unsupported ZIP entry %q", ErrUnsupportedFeature(), f.name);
    if (f.uncompressed_size64 > static_cast<uint64_t>(limits.MaxPartBytes) ||
        f.uncompressed_size64 > static_cast<uint64_t>(limits.MaxPackageBytes) - sum)
      return Errorf("%w: ZIP entry %q exceeds decompression budget", ErrResourceLimitExceeded(), f.name);
    sum += f.uncompressed_size64;
    const EntryKind kind = classify(f);
    if (kind == EntryKind::kFolder) {
      if (f.uncompressed_size64 != 0) return Errorf("%w: nonempty ZIP directory %q", ErrInvalidDocument(), f.name);
      std::string_view rest = f.name;
      if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
      if (platform::AsciiEqualFold(rest, "[Content_Types].xml")) continue;
      if (auto pn = opcPartName("/" + std::string(rest)); !pn.ok()) return Errorf("directory: %w", pn.error());
      continue;
    }
    if (kind == EntryKind::kOther) return Errorf("%w: nonregular ZIP entry %q", ErrUnsupportedFeature(), f.name);
    VARNEL_ASSIGN_OR_RETURN(opcPiece piece, opcPieceName(f.name));
    std::string partName;
    if (platform::AsciiEqualFold(piece.part, "[Content_Types].xml")) {
      partName = kContentTypesPartName;
    } else {
      auto pn = opcPartName("/" + piece.part);
      if (!pn.ok()) return Errorf("ZIP entry: %w", pn.error());
      partName = std::move(*pn);
    }
    const std::string key = partKey(partName);
    if (!t->names.contains(key)) {
      t->names[key] = partName;
      if (partName != kContentTypesPartName) {
        t->exactKeys[partName] = key;
        t->exactKeys[key] = key;
      }
    }
    if (piece.index >= 0) {
      pieces[key].push_back(Piece{&f, piece.index, piece.last});
      continue;
    }
    if (t->parts.contains(key)) return Errorf("%w: duplicate part %q", ErrInvalidDocument(), partName);
    t->parts[key] = {&f};
  }
  for (auto& [key, list] : pieces) {
    VARNEL_RETURN_IF_ERROR(ctx.Err());
    if (t->parts.contains(key)) return Errorf("%w: both whole part and pieces for %q", ErrInvalidDocument(), key);
    std::stable_sort(list.begin(), list.end(), [](const Piece& a, const Piece& b) { return a.index < b.index; });
    std::vector<const platform::zip::File*> entries;
    uint64_t total = 0;
    for (size_t j = 0; j < list.size(); ++j) {
      if (list[j].index != static_cast<int64_t>(j) || list[j].last != (j + 1 == list.size()))
        return Errorf("%w: incomplete or duplicate piece sequence for %q", ErrInvalidDocument(), key);
    }
    for (const Piece& p : list) {
      total += p.file->uncompressed_size64;
      if (total > static_cast<uint64_t>(limits.MaxPartBytes))
        return Errorf("%w: assembled part %q exceeds limit", ErrResourceLimitExceeded(), key);
      entries.push_back(p.file);
    }
    t->parts[key] = std::move(entries);
  }
  for (const auto& [key, entries] : t->parts) {
    VARNEL_RETURN_IF_ERROR(ctx.Err());
    for (size_t i = 1; i < key.size(); ++i) {
      if (key[i] == '/' && t->parts.contains(key.substr(0, i)))
        return Errorf("%w: part %q derives from another part", ErrInvalidDocument(), key);
    }
  }
  VARNEL_ASSIGN_OR_RETURN(t->zipRecords, validatePackageZIP(ctx, *src, layout, files));
  t->zipLayout = layout;

  auto pkg = std::make_shared<packageReader>();
  pkg->tables = t;
  pkg->source = src;
  pkg->limits = limits;
  pkg->warning = warning;
  auto ct = pkg->readItemsContext(ctx, kContentTypesKey, std::min(limits.MaxMetadataBytes, limits.MaxPartBytes));
  if (!ct.ok()) return Errorf("content types: %w", ct.error());
  VARNEL_RETURN_IF_ERROR(pkg->parseContentTypesContext(ctx, xmlBytes(*ct), *t));

  std::vector<std::string> keys;
  keys.reserve(t->parts.size());
  for (const auto& [key, entries] : t->parts)
    if (key != kContentTypesKey) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  for (const std::string& key : keys) {
    VARNEL_RETURN_IF_ERROR(ctx.Err());
    const std::string& name = t->names.at(key);
    if (warning && pkg->declaredContentType(name).empty()) {
      pkg->diagnostics.push_back(
          Diagnostic{name, "", "", "package part has no declared ContentType, skipped unless referenced"});
      continue;
    }
    auto typed = pkg->contentType(key);
    if (!typed.ok()) return typed.error();
  }
  return pkg;
}

}  // namespace tolvey
