// The records the conversion entry and the importers share: the options an
// importer is given, its report and the warnings in it, and the resolvers
// of files that PDF documents refer to.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/errors.h"
#include "internal/platform/result.h"
#include "varnel/model/options.h"
#include "varnel/reader/renderer_options.h"
#include "varnel/runtime/runtime.h"

namespace varnel {

// A recoverable problem met while reading or converting.
struct Diagnostic {
  int Document = 0;
  int Page = 0;
  int64_t Offset = 0;
  std::string Part;
  std::string Element;
  std::string Message;
  bool operator==(const Diagnostic&) const = default;
};

struct ImportReport {
  std::string InputFormat;
  int Documents = 0;
  int Pages = 0;
  int TextObjects = 0;
  int PathObjects = 0;
  int ImageObjects = 0;
  int Links = 0;
  std::vector<Diagnostic> Warnings;
};

struct PDFFileSpecification {
  std::string Name;
  std::string Description;
  std::string FileSystem;
};

struct PDFReference {
  PDFFileSpecification File;
  int64_t PageIndex = 0;
  std::string PageLabel;
  bool HasPageLabel = false;
  std::vector<std::vector<uint8_t>> ID;
};

struct PDFReferenceSource {
  std::vector<uint8_t> Data;
  std::vector<uint8_t> Password;
  bool PasswordUTF8 = false;
};

using PDFFileResolver =
    std::function<platform::Result<std::vector<uint8_t>>(const platform::Context&, const PDFFileSpecification&)>;
using PDFReferenceResolver =
    std::function<platform::Result<PDFReferenceSource>(const platform::Context&, const PDFReference&)>;

// What Convert hands the PDF and XPS importers.
struct ImportOptions {
  std::shared_ptr<::varnel::Runtime> Runtime;
  std::string InputFormat;
  int64_t DocumentIndex = 0;
  bool ExtractDocument = false;
  std::vector<uint8_t> Password;
  bool PasswordUTF8 = false;
  std::vector<RendererOption> RendererOptions;
  std::function<platform::Error(const std::string& stage, int64_t done, int64_t total)> OnProgress;
  bool Strict = false;
  double FallbackRasterDPI = 0;
  CompressionOptions Compression;
  PDFFileResolver ResolveFile;
  PDFReferenceResolver ResolveReference;
};

// Overwrites the password bytes with zeros and empties them.
void wipeImportPassword(ImportOptions& o);

}  // namespace varnel
