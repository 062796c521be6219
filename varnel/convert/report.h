// The records a conversion is answered with: the output format table,
// progress, warnings, font changes, the import report and the conversion
// report, with their JSON forms.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/platform/errors.h"
#include "varnel/importer/importer.h"
#include "varnel/model/options.h"

namespace varnel {

struct OutputFormat {
  std::string Value;
  std::string Label;
  std::string Extension;
  std::string MIME;
  bool Paged = false;
  bool Raster = false;
  bool operator==(const OutputFormat&) const = default;
};

// A fresh copy of the eight output formats, in table order.
std::vector<OutputFormat> OutputFormats();
// The archive row a paged output becomes without a page callback.
OutputFormat zipOutputFormat();

struct ConvertProgress {
  std::string Stage;
  int64_t Completed = 0;
  int64_t Total = 0;
};

// One font examined by font processing.
struct FontChange {
  int DocumentIndex = 0;
  std::string ID;
  std::string Name;
  bool Changed = false;
  std::string Reason;
  bool operator==(const FontChange&) const = default;
};


struct ConvertReport {
  std::string InputFormat;
  OutputFormat Output;  // "outputFormat"
  int Pages = 0;
  int64_t Bytes = 0;
  bool Unchanged = false;
  std::vector<Diagnostic> Warnings;
  std::vector<FontChange> FontChanges;
};

void to_json(nlohmann::ordered_json& j, const OutputFormat& v);
void to_json(nlohmann::ordered_json& j, const ConvertProgress& v);
void to_json(nlohmann::ordered_json& j, const Diagnostic& v);
void to_json(nlohmann::ordered_json& j, const FontChange& v);
void to_json(nlohmann::ordered_json& j, const CompressionOptions& v);
void to_json(nlohmann::ordered_json& j, const CompatibilityOptions& v);
void to_json(nlohmann::ordered_json& j, const ImportReport& v);
void to_json(nlohmann::ordered_json& j, const ConvertReport& v);

}  // namespace varnel
