#include "tolvey/scene/detect.h"

#include "internal/platform/format.h"

namespace tolvey {

using platform::Errorf;

platform::Result<fixedRepresentation> readFixedRepresentation(const platform::Context& ctx, const packageReader& pkg) {
  VARNEL_ASSIGN_OR_RETURN(auto rels, pkg.relationshipsContext(ctx, "/"));
  const std::string xpsType = std::string(kXPSNamespace) + "/fixedrepresentation";
  const std::string oxpsType = std::string(kOpenXPSNamespace) + "/fixedrepresentation";
  fixedRepresentation out;
  for (const auto& r : rels) {
    Format f;
    if (r.Type == oxpsType) f = Format::kOpenXPS;
    else if (r.Type == xpsType) f = Format::kXPS;
    else continue;
    if (out.format != Format::kUnknown) return Errorf("%w: multiple fixed representations", ErrInvalidDocument());
    if (r.TargetMode == "External") return Errorf("%w: external fixed representation", ErrInvalidDocument());
    VARNEL_ASSIGN_OR_RETURN(out.sequence, resolvePart("/", r.Target));
    out.format = f;
  }
  if (out.format == Format::kUnknown) return Errorf("%w: missing fixed representation relationship", ErrInvalidDocument());
  return out;
}

platform::Result<Format> DetectFormat(const platform::Context& ctx, std::shared_ptr<const platform::ReaderAt> src,
                                      int64_t size) {
  if (!src || size < 0) return Errorf("%w: invalid input", ErrInvalidDocument());
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  // Strict package rules; the few lenient findings (untyped parts) matter
  // only to a reader that goes on to read the package.
  VARNEL_ASSIGN_OR_RETURN(auto pkg, newPackageReaderWithWarning(ctx, std::move(src), size,
                                                                [](const Diagnostic&) {}, DefaultLimits()));
  VARNEL_ASSIGN_OR_RETURN(const fixedRepresentation rep, readFixedRepresentation(ctx, *pkg));
  const Format found = rep.format;
  const std::string& target = rep.sequence;
  if (!pkg->hasPart(partKey(target)))
    return Errorf("%w: missing fixed document sequence %q", ErrInvalidDocument(), target);
  VARNEL_ASSIGN_OR_RETURN(std::string ct, pkg->contentType(target));
  if (!matchStandardContentType(found, ct, kFixedDocumentSequenceContentType))
    return Errorf("%w: fixed document sequence content type %q", ErrInvalidDocument(), ct);
  return found;
}

}  // namespace tolvey
