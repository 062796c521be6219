// Seal stamps of a document: where signatures place their seal pictures on
// pages.
//
// The reader indexes the document's signature list and the stamp
// annotations of its seal signatures, and files each stamp as pending under
// the page it names. Completing a page loads the seal pictures of its
// stamps. Extracting a seal picture from a seal file or a signed value means
// parsing the seal's ASN.1 structures, which the signature subsystem does;
// until it is linked, a page whose stamps have a seal file or signed value to
// read fails with errSealImagesUnsupported rather than showing no stamp.
// Pages without stamps, and documents without seal signatures, read
// normally.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/errors.h"
#include "internal/platform/result.h"
#include "varnel/geometry/geom.h"
#include "varnel/reader/reader_caches.h"

namespace varnel {

// "seal images not supported": a seal picture had to be extracted from a
// seal file or a signed value.
const platform::Error& errSealImagesUnsupported();

// One stamp of a seal signature on a page.
struct Stamp {
  std::string ID;           // the StampAnnot's ID
  std::string SignatureID;  // the ID of the signature-list entry
  varnel::Box Box;  // where the seal is drawn, millimetres
  std::optional<varnel::Box> Clip;
  std::string Type;           // the seal picture's kind, once loaded
  std::vector<uint8_t> Data;  // the seal picture, once loaded
  stampSealSource sealSource;  // where the picture comes from; empty once loaded

  // "signature:" + escaped SignatureID + ":" + escaped ID, escaped as a URL
  // query component.
  std::string ObjectID() const;

  friend bool operator==(const Stamp&, const Stamp&) = default;
};

// Trimmed; empty or "Seal" in any case gives "Seal", "Sign" in any case
// gives "Sign", anything else stays as trimmed.
std::string normalizeSignType(std::string_view t);

// A stamp box: four finite numbers, else "invalid signature stamp box: %s".
platform::Result<Box> parseSignatureStampBox(std::string_view text);

}  // namespace varnel
