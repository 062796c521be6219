// Colour resolution: a parsed Color to linear-light RGB, 8- and 16-bit sRGB,
// an sRGB-encoded grey and, for ContextColor values, the profile part, its
// colour space, device values, CMYK and the spots of named-colour profiles,
// with the print colour options (negative, greyscale, monochrome) applied on
// the way.
//
// ContextColor values read their profile through the package they come
// from. Resolution needs little of the package (its read lock, part-name
// resolution, content types and part bytes), so it takes the package as the
// small interface colorPartSource, which the XPS reader implements.
//
// A ColorResolver caches, per profile part, the parsed profile and one
// prepared transform per intent, and keeps a bounded memo of resolved
// colours, so that a page of a million fills in three colours runs the
// transform three times. The profile cache is bounded by entries and by the
// bytes of the profiles it pins; failures that will not change on a second
// try (malformed or unsupported profiles, missing parts) are remembered too,
// so that a broken profile is read once rather than once per fill.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <unordered_map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/errors.h"
#include "internal/platform/result.h"
#include "tolvey/color/syntax.h"
#include "tolvey/icc/transform.h"

namespace tolvey {

enum class RenderingIntent : uint8_t {
  kDefault = 0,
  kPerceptual = 1,
  kRelativeColorimetric = 2,
  kSaturation = 3,
  kAbsoluteColorimetric = 4,
};
enum class PrintColorMode : uint8_t { kOriginal = 0, kPreserve = 1, kGrayscale = 2, kMonochrome = 3 };
// "Default", "Perceptual", ... else "RenderingIntent(%d)".
std::string String(RenderingIntent i);
// "Original", "Preserve", "Grayscale", "Monochrome", else "PrintColorMode(%d)".
std::string String(PrintColorMode m);

struct ColorResolveOptions {
  RenderingIntent Intent = RenderingIntent::kDefault;
  PrintColorMode PrintColor = PrintColorMode::kOriginal;
  bool Negative = false;
};

struct ResolvedSpotColor {
  std::string Name;  // prefix, name and suffix
  double Tint = 0;
  std::array<double, 3> PCS{};
  std::vector<double> FullDevice;
  std::vector<double> Device;
  bool operator==(const ResolvedSpotColor&) const = default;
};

struct SRGB8 {
  uint8_t R = 0, G = 0, B = 0, A = 0;
  bool operator==(const SRGB8&) const = default;
};
struct SRGB16 {
  uint16_t R = 0, G = 0, B = 0, A = 0;
  bool operator==(const SRGB16&) const = default;
};

struct ResolvedColor {
  tolvey::ColorSpace Space = tolvey::ColorSpace::kUnknown;
  std::string ColorSpace;    // "sRGB", "scRGB" or the profile's data colour space, trimmed
  std::string ProfilePart;   // resolved profile part name
  std::string ProfileSpace;  // the data colour space signature as stored ("RGB ")
  std::string SpotName;
  std::vector<ResolvedSpotColor> SpotColors;
  std::vector<double> DeviceComponents;
  std::vector<double> Components;
  double Alpha = 0;
  tolvey::SRGB8 SRGB;
  tolvey::SRGB16 SRGB16;
  std::array<double, 3> Linear{};
  std::array<double, 4> CMYK{};
  bool HasCMYK = false;
  double Gray = 0;
  bool operator==(const ResolvedColor&) const = default;
};

// What resolution needs of an opened package. Every call but readLock runs
// while the read lock is held and must not take it again.
class colorPartSource {
 public:
  virtual ~colorPartSource() = default;
  // Takes the package's read lock (shared); fails holding nothing (a closed
  // reader gives the closed-reader error).
  [[nodiscard]] virtual platform::Error readLock() const = 0;
  virtual void readUnlock() const = 0;
  // The normalised absolute part name of `reference` relative to the part
  // `base` ("/" for the package root).
  virtual platform::Result<std::string> resolvePart(const std::string& base, const std::string& reference) const = 0;
  virtual platform::Result<std::string> contentType(const std::string& part) const = 0;
  // The part's bytes, read under the context within the package's budgets.
  virtual platform::Result<std::shared_ptr<const std::vector<uint8_t>>> readPart(const platform::Context& ctx,
                                                                                 const std::string& part) const = 0;
};

// A streaming page view: one call runs against the view's package with a
// context merged from the caller's and the view's.
class colorPageView {
 public:
  struct call {
    const colorPartSource* source = nullptr;
    platform::Context ctx;
    std::function<void()> release;  // ends the merged context, releases the view
  };
  virtual ~colorPageView() = default;
  virtual platform::Result<call> prepareCall(const platform::Context& ctx) = 0;
};

class ColorResolver;

// Resolution with an optional cache; the package's read lock is held
// throughout. Without a resolver nothing is kept between calls.
platform::Result<ResolvedColor> resolveColorWithCache(const platform::Context* ctx, const colorPartSource* source,
                                                      const std::string& part, const ColorResolveOptions* options,
                                                      ColorResolver* resolver, const Color& color);
// sRGB and scRGB colours, which need no package.
platform::Result<ResolvedColor> resolveLocalColor(const Color& color, const ColorResolveOptions* options);
[[nodiscard]] platform::Error finalizeResolvedColor(ResolvedColor* rc, const ColorResolveOptions* options, double r,
                                                    double g, double b);
// Grey and the three channels after the print options.
platform::Result<std::array<double, 4>> applyPrintLinearColor(bool negative, PrintColorMode mode, double r, double g,
                                                              double b);

struct iccNamedSpotMetadata {
  std::string spotName;
  std::vector<double> device;
  std::vector<ResolvedSpotColor> spots;
};
iccNamedSpotMetadata resolveICCNamedSpotMetadata(const std::string& space, const std::vector<iccNamedColor>& named,
                                                 const std::vector<double>& tints);

// The cache of one package (or page view): profiles and transforms by
// profile part, and resolved colours.
class ColorResolver {
 public:
  static constexpr int kDefaultMaxEntries = 64;
  static constexpr int64_t kDefaultMaxProfileBytes = int64_t{64} << 20;
  static constexpr size_t kMemoEntries = 4096;
  static constexpr size_t kMemoBytes = size_t{8} << 20;

  ColorResolver(const colorPartSource* source, colorPageView* view, int maxEntries = kDefaultMaxEntries,
                int64_t maxProfileBytes = kDefaultMaxProfileBytes);

  platform::Result<ResolvedColor> ResolveColor(const platform::Context* ctx, const std::string& part,
                                               const ColorResolveOptions* options, const Color& color);

  struct cached {
    std::shared_ptr<const iccProfile> profile;
    std::shared_ptr<const iccTransform> transform;
    platform::Error failure;  // a remembered failure of the profile or of this intent
  };
  cached lookup(const std::string& key, uint32_t intent) const;
  void store(const std::string& key, uint32_t intent, std::shared_ptr<const iccProfile> profile,
             std::shared_ptr<const iccTransform> transform);
  // Remembers a lasting failure of the profile (intent < 0) or of one intent.
  void storeFailure(const std::string& key, int intent, std::shared_ptr<const iccProfile> profile,
                    platform::Error failure);

  bool memoLookup(const std::string& key, ResolvedColor* out) const;
  void memoStore(const std::string& key, const ResolvedColor& rc);

  size_t entryCountForTesting() const;
  size_t memoSizeForTesting() const;
  int64_t profileBytesForTesting() const;

 private:
  friend platform::Result<ResolvedColor> resolveColorWithCache(const platform::Context*, const colorPartSource*,
                                                               const std::string&, const ColorResolveOptions*,
                                                               ColorResolver*, const Color&);
  struct entry {
    std::shared_ptr<const iccProfile> profile;
    std::array<std::shared_ptr<const iccTransform>, 4> transforms;
    std::array<platform::Error, 4> transformFailures;
    platform::Error profileFailure;
    int64_t bytes = 0;
  };
  // Makes room and adds an entry for the key (under the write lock).
  entry* insertLocked(const std::string& key, std::shared_ptr<const iccProfile> profile);

  const colorPartSource* reader_;
  colorPageView* view_;
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, entry> entries_;
  std::deque<std::string> order_;
  int maxEntries_;
  int64_t maxProfileBytes_;
  int64_t profileBytes_ = 0;
  std::unordered_map<std::string, ResolvedColor> memo_;
  std::deque<std::string> memoOrder_;
  size_t memoBytes_ = 0;
};

}  // namespace tolvey
