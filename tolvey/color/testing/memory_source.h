// Test support: an in-memory package for colour resolution, standing in for
// the XPS reader. It counts lock and read calls so that tests can see what
// the resolver's caches save.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tolvey/color/resolve.h"

namespace tolvey::testing {

class MemoryColorSource : public colorPartSource {
 public:
  void AddPart(const std::string& name, const std::string& contentType, std::vector<uint8_t> bytes);
  void Close() { closed_ = true; }

  platform::Error readLock() const override;
  void readUnlock() const override;
  // Absolute references as they are; relative ones against the base's
  // folder, with "." and ".." segments; an empty base is refused.
  platform::Result<std::string> resolvePart(const std::string& base, const std::string& reference) const override;
  platform::Result<std::string> contentType(const std::string& part) const override;
  platform::Result<std::shared_ptr<const std::vector<uint8_t>>> readPart(const platform::Context& ctx,
                                                                         const std::string& part) const override;

  int reads() const { return reads_; }
  int locks() const { return locks_; }
  int held() const { return held_; }

 private:
  struct part {
    std::string contentType;
    std::shared_ptr<const std::vector<uint8_t>> bytes;
  };
  std::map<std::string, part> parts_;  // by lower-cased name
  std::atomic<bool> closed_{false};
  mutable std::atomic<int> reads_{0};
  mutable std::atomic<int> locks_{0};
  mutable std::atomic<int> held_{0};
};

}  // namespace tolvey::testing
