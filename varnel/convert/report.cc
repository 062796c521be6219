#include "varnel/convert/report.h"

#include "internal/platform/format.h"

namespace varnel {

std::vector<OutputFormat> OutputFormats() {
  return {
      {"ofd", "OFD", "ofd", "application/ofd", false, false},
      {"pdf", "PDF", "pdf", "application/pdf", false, false},
      {"svg", "SVG", "svg", "image/svg+xml", true, false},
      {"png", "PNG", "png", "image/png", true, true},
      {"jpg", "JPG", "jpg", "image/jpeg", true, true},
      {"txt", "TXT", "txt", "text/plain", false, false},
      {"xps", "XPS", "xps", "application/vnd.ms-xpsdocument", false, false},
      {"oxps", "OXPS", "oxps", "application/oxps", false, false},
  };
}

OutputFormat zipOutputFormat() { return {"zip", "ZIP", "zip", "application/zip", false, false}; }

void to_json(nlohmann::ordered_json& j, const OutputFormat& v) {
  j = nlohmann::ordered_json{{"value", v.Value}, {"label", v.Label}, {"extension", v.Extension}, {"mime", v.MIME}};
  if (v.Paged) j["paged"] = true;
  if (v.Raster) j["raster"] = true;
}

void to_json(nlohmann::ordered_json& j, const ConvertProgress& v) {
  j = nlohmann::ordered_json{{"stage", v.Stage}, {"completed", v.Completed}, {"total", v.Total}};
}

void to_json(nlohmann::ordered_json& j, const Diagnostic& v) {
  j = nlohmann::ordered_json::object();
  if (v.Document) j["document"] = v.Document;
  if (v.Page) j["page"] = v.Page;
  if (v.Offset) j["offset"] = v.Offset;
  if (!v.Part.empty()) j["part"] = v.Part;
  if (!v.Element.empty()) j["element"] = v.Element;
  j["message"] = v.Message;
}

void to_json(nlohmann::ordered_json& j, const FontChange& v) {
  j = nlohmann::ordered_json{{"documentIndex", v.DocumentIndex}, {"id", v.ID}, {"name", v.Name}, {"changed", v.Changed}};
  if (!v.Reason.empty()) j["reason"] = v.Reason;
}

void to_json(nlohmann::ordered_json& j, const CompressionOptions& v) {
  j = nlohmann::ordered_json{{"mode", v.Mode}};
  if (v.Level) j["level"] = v.Level;
  if (v.Quality) j["quality"] = v.Quality;
  if (v.MaxDPI) j["maxDPI"] = v.MaxDPI;
}

void to_json(nlohmann::ordered_json& j, const CompatibilityOptions& v) {
  j = nlohmann::ordered_json::object();
  if (v.IgnorePathCase) j["ignorePathCase"] = true;
  if (v.RelaxImageMask) j["relaxImageMask"] = true;
  if (v.TransparentStampBackground) j["transparentStampBackground"] = true;
  if (v.StampOpacity) j["stampOpacity"] = v.StampOpacity;
}

void to_json(nlohmann::ordered_json& j, const ImportReport& v) {
  j = nlohmann::ordered_json::object();
  if (!v.InputFormat.empty()) j["inputFormat"] = v.InputFormat;
  if (v.Documents) j["documents"] = v.Documents;
  if (v.Pages) j["pages"] = v.Pages;
  if (v.TextObjects) j["textObjects"] = v.TextObjects;
  if (v.PathObjects) j["pathObjects"] = v.PathObjects;
  if (v.ImageObjects) j["imageObjects"] = v.ImageObjects;
  if (v.Links) j["links"] = v.Links;
  if (!v.Warnings.empty()) j["warnings"] = v.Warnings;
}

void to_json(nlohmann::ordered_json& j, const ConvertReport& v) {
  j = nlohmann::ordered_json{{"inputFormat", v.InputFormat}, {"outputFormat", v.Output}, {"pages", v.Pages}, {"bytes", v.Bytes}};
  if (v.Unchanged) j["unchanged"] = true;
  if (!v.Warnings.empty()) j["warnings"] = v.Warnings;
  if (!v.FontChanges.empty()) j["fontChanges"] = v.FontChanges;
}

}  // namespace varnel
