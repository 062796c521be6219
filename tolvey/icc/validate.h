// The gate every ICC profile passes before the library writes it: a
// well-formed profile with a real creation date, a known platform, the D50
// illuminant, version 4 layout and padding, a correct profile identifier,
// the tags its class requires, well-formed metadata tags and transform tags
// that parse with the declared channel counts. The first failed rule ends
// the validation; nothing is repaired.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <utility>

#include "internal/platform/context.h"
#include "internal/platform/errors.h"
#include "internal/platform/result.h"
#include "tolvey/icc/pipeline.h"
#include "tolvey/icc/profile.h"

namespace tolvey {

// The whole validation; on success the parsed profile (a view of `bytes`).
platform::Result<iccProfile> validateCreatedICCProfile(iccBytes bytes, const platform::Context* ctx);

// The stages, in the order the validation runs them.
[[nodiscard]] platform::Error validateCreatedICCHeader(const iccProfile& p, const platform::Context* ctx);
[[nodiscard]] platform::Error validateCreatedICCSpaces(const iccProfile& p);
[[nodiscard]] platform::Error validateCreatedICCDate(iccBytes date12);
[[nodiscard]] platform::Error validateCreatedICCLayout(const iccProfile& p, const platform::Context* ctx);
[[nodiscard]] platform::Error validateCreatedICCIdentity(iccBytes profile, const platform::Context* ctx);
[[nodiscard]] platform::Error requiredICCTags(const iccProfile& p);
[[nodiscard]] platform::Error validateCreatedICCMetadata(const iccProfile& p, const platform::Context* ctx);
[[nodiscard]] platform::Error validateCreatedICCTransforms(const iccProfile& p, const platform::Context* ctx);

bool iccMultiColorSpace(uint32_t space);

// Pipelines parsed during one validation, by tag extent (offset, size).
using iccPipelineCache = std::map<std::pair<uint32_t, uint32_t>, std::shared_ptr<const iccPipeline>>;
[[nodiscard]] platform::Error validateCreatedICCLUT(const iccProfile& p, uint32_t sig, bool deviceToPCS,
                                                    int inputs, int outputs, bool inputIsXYZ,
                                                    iccPipelineCache* cache);

// ---- Metadata tags ----

// Per-call state of the metadata stage: the context and the remaining work.
class iccMetadataValidator {
 public:
  iccMetadataValidator(const platform::Context* ctx, uint64_t allowance) : ctx_(ctx), remaining_(allowance) {}

  // Charges n work units after polling the context.
  [[nodiscard]] platform::Error step(uint64_t n);
  [[nodiscard]] platform::Error ascii(iccBytes text);
  // A version 2 "desc" element: its size.
  platform::Result<uint64_t> description(iccBytes element);
  // An "mluc" element: its extent.
  platform::Result<uint64_t> localized(iccBytes element);
  [[nodiscard]] platform::Error utf16(iccBytes units, bool refuseZero);
  [[nodiscard]] platform::Error sequence(iccBytes tag, int majorVersion);
  uint64_t remaining() const { return remaining_; }

 private:
  const platform::Context* ctx_;
  uint64_t remaining_;
};

[[nodiscard]] platform::Error iccMetadataType(iccBytes element, uint32_t expected);
[[nodiscard]] platform::Error iccMetadataAdaptation(iccBytes tag, bool version4);
[[nodiscard]] platform::Error parseICCColorantTableData(iccBytes tag, const iccProfile& p, bool output,
                                                        const std::function<platform::Error(uint64_t)>& charge);
[[nodiscard]] platform::Error parseICCColorantOrder(const iccProfile& p);

}  // namespace tolvey
