#include "tolvey/color/testing/memory_source.h"

#include "internal/platform/format.h"
#include "internal/platform/strings.h"
#include "tolvey/base/vocabulary.h"

namespace tolvey::testing {

using platform::Errorf;

void MemoryColorSource::AddPart(const std::string& name, const std::string& contentType,
                                std::vector<uint8_t> bytes) {
  parts_[platform::ToLower(name)] = {contentType, std::make_shared<const std::vector<uint8_t>>(std::move(bytes))};
}

platform::Error MemoryColorSource::readLock() const {
  if (closed_) return ErrReaderClosed();
  locks_++;
  held_++;
  return {};
}

void MemoryColorSource::readUnlock() const { held_--; }

platform::Result<std::string> MemoryColorSource::resolvePart(const std::string& base,
                                                             const std::string& reference) const {
  if (!reference.empty() && reference[0] == '/') return reference;
  if (base.empty() || base[0] != '/')
    return Errorf("invalid source: %w", Errorf("%w: invalid part name %q", ErrInvalidDocument(), base));
  std::vector<std::string> segs;
  const std::string path = base.substr(0, base.rfind('/') + 1) + reference;
  for (size_t i = 1; i <= path.size();) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    const std::string seg = path.substr(i, j - i);
    if (seg == "..") {
      if (!segs.empty()) segs.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segs.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (const auto& s : segs) out += "/" + s;
  return out;
}

platform::Result<std::string> MemoryColorSource::contentType(const std::string& part) const {
  auto it = parts_.find(platform::ToLower(part));
  if (it == parts_.end()) return Errorf("%w: part %q", ErrPartNotFound(), part);
  return it->second.contentType;
}

platform::Result<std::shared_ptr<const std::vector<uint8_t>>> MemoryColorSource::readPart(
    const platform::Context& ctx, const std::string& part) const {
  if (platform::Error e = ctx.Err()) return e;
  auto it = parts_.find(platform::ToLower(part));
  if (it == parts_.end()) return Errorf("%w: part %q", ErrPartNotFound(), part);
  reads_++;
  return it->second.bytes;
}

}  // namespace tolvey::testing
