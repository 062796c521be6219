// ICC colour profiles (versions 2 and 4): the parsed profile with its tag
// directory, and the tag readers the rest of the colour layer needs (XYZ
// numbers, tone curves, named colours), the D50 white tests and the choice
// of the transform tag for an intent and direction.
//
// The reader is strict about structure and lenient about what it does not
// use: it never copies the profile and looks at a tag only when asked.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/errors.h"
#include "internal/platform/result.h"

namespace tolvey {

using iccBytes = std::span<const uint8_t>;

// The connection-space white (D50).
inline constexpr std::array<double, 3> kICCD50 = {0.9642, 1.0, 0.8249};

// Limits of the reader.
inline constexpr uint32_t kICCMaxTags = 4096;
inline constexpr uint32_t kICCMaxCurveSamples = 1048576;
inline constexpr uint32_t kICCMaxNamedColors = 1048576;

// A four-byte signature as a big-endian number, so that numeric order is
// byte order.
constexpr uint32_t iccSig(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
         uint32_t(uint8_t(s[3]));
}
// The four bytes of a signature as text (any byte values).
std::string iccSigText(uint32_t sig);
// A signature from the first four bytes of a text (blanks fill a shorter one).
uint32_t iccSigFromText(std::string_view text);

inline uint32_t iccU32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint16_t iccU16(const uint8_t* p) { return uint16_t((uint16_t(p[0]) << 8) | p[1]); }
inline double iccS15Fixed16(const uint8_t* p) { return double(int32_t(iccU32(p))) / 65536.0; }

// One directory entry: the tag's bytes are data[offset, offset+size).
struct iccTag {
  uint32_t offset = 0;
  uint32_t size = 0;
  bool operator==(const iccTag&) const = default;
};

// The tag directory, sorted by signature (signatures are unique).
class iccTagMap {
 public:
  using Entry = std::pair<uint32_t, iccTag>;
  iccTagMap() = default;
  // Takes entries with unique signatures in any order.
  explicit iccTagMap(std::vector<Entry> entries);
  const iccTag* find(uint32_t sig) const;
  bool contains(uint32_t sig) const { return find(sig) != nullptr; }
  size_t size() const { return entries_.size(); }
  // Entries in ascending signature (byte) order.
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

// A parsed profile. `data` is a view of the caller's bytes cut to the
// declared size; `owner`, when set, keeps those bytes alive, so a profile
// (and everything built from it) may outlive the caller's buffer.
struct iccProfile {
  iccBytes data;
  iccTagMap tags;
  uint32_t version = 0;  // header bytes 8-11 kept whole
  uint32_t class_ = 0;   // profile/device class
  uint32_t space = 0;    // data colour space
  uint32_t pcs = 0;      // connection space (the output space of a device link)
  uint32_t intent = 0;   // header rendering intent
  int channels = 0;      // channels of the data colour space
  std::shared_ptr<const void> owner;

  uint8_t majorVersion() const { return uint8_t(version >> 24); }
  uint8_t minorVersion() const { return uint8_t((version >> 20) & 0xF); }
  // The bytes of a tag, empty when absent.
  iccBytes tagBytes(uint32_t sig) const;
};

// Parses a profile without copying it; the caller keeps the bytes alive and
// unchanged while the profile or anything built from it is in use.
platform::Result<iccProfile> parseICCProfile(iccBytes bytes);
// Parses a profile that shares ownership of its bytes.
platform::Result<std::shared_ptr<const iccProfile>> parseICCProfileShared(
    std::shared_ptr<const std::vector<uint8_t>> bytes);

// Channel count of a data colour space, 0 when the space is unknown.
int iccSpaceChannels(uint32_t space);

// An XYZ tag holding exactly one value.
platform::Result<std::array<double, 3>> iccXYZ(iccBytes tag);

enum class iccCurveKind : uint8_t { identity = 0, gamma = 1, sampled = 2, parametric = 3 };

// One tone curve; the zero value is the identity.
struct iccCurve {
  iccCurveKind kind = iccCurveKind::identity;
  uint16_t function = 0;
  std::array<double, 7> parameters{};
  iccBytes values;     // sampled: the table, a view into the profile
  int precision = 0;   // sampled: bytes per sample, 1 or 2

  // y in 0..1 for x clamped to 0..1.
  [[nodiscard]] platform::Error evaluate(double x, double* y) const;
  // Unbounded: the curve continued beyond 0..1.
  [[nodiscard]] platform::Error evaluateExtended(double x, double* y) const;
  // Number of samples of a sampled curve.
  size_t sampleCount() const { return precision == 1 ? values.size() : precision == 2 ? values.size() / 2 : 0; }
  double sample(size_t i) const {
    return precision == 1 ? values[i] / 255.0 : iccU16(values.data() + 2 * i) / 65535.0;
  }
};

struct iccParsedCurve {
  iccCurve curve;
  size_t size = 0;  // bytes the curve element occupies
};
// Reads a curve element ("curv" or "para") from the start of `bytes`;
// bytes behind it are left to the caller.
platform::Result<iccParsedCurve> parseICCCurve(iccBytes bytes);

// One named colour.
struct iccNamedColor {
  std::string name;
  std::string prefix;
  std::string suffix;
  std::array<double, 3> pcs{};
  std::array<double, 3> xyz{};
  std::vector<double> device;
};

// Called per entry: count, prefix, suffix, root name, the three
// connection-space words, the device-coordinate bytes (empty without).
using iccNamedColorVisit = std::function<platform::Error(
    uint32_t count, const std::string& prefix, const std::string& suffix, const std::string& name,
    const std::array<uint16_t, 3>& pcs, iccBytes device)>;

[[nodiscard]] platform::Error walkICCNamedColor(const iccProfile& profile, const platform::Context* ctx,
                                                bool requireColors, uint32_t maxCount,
                                                const iccNamedColorVisit& visit);
platform::Result<std::vector<iccNamedColor>> parseICCNamedColor(const iccProfile* profile);
// A fixed 32-byte text field: zero-terminated 7-bit text, zero padded.
platform::Result<std::string> iccNamedASCIIText(iccBytes field);

// CIE L*a*b* to D50 XYZ.
std::array<double, 3> iccLabToXYZ(double L, double a, double b);

bool iccD50White(uint32_t version, const std::array<double, 3>& white);
// Media white of a display profile about to be written.
bool iccDisplayWhite(const iccProfile* profile, const std::array<double, 3>& white);
// Media white of a display profile being read.
bool iccReadDisplayWhite(const iccProfile& profile, const std::array<double, 3>& white);

struct iccSelectedTag {
  uint32_t sig = 0;  // 0 when no candidate is present
  iccBytes bytes;
};
// The transform tag for an intent (0-3) and direction (true: device to
// connection space).
iccSelectedTag iccSelectTransformTag(const iccProfile& profile, uint32_t intent, bool deviceToPCS);

}  // namespace tolvey
