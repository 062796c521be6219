// Convert: the one front door through which any supported input (OFD, PDF,
// XPS, OpenXPS) becomes any supported output, with its options, format
// detection and report.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/io.h"
#include "internal/platform/result.h"
#include "varnel/convert/report.h"
#include "varnel/importer/importer.h"
#include "varnel/reader/input.h"
#include "varnel/reader/reader.h"
#include "varnel/reader/renderer_options.h"
#include "varnel/runtime/runtime.h"

namespace varnel {

struct RenderBackends;  // the renderer's backend set

// Writes one page's image into the given stream.
using PageWriter = std::function<platform::Error(platform::Writer&)>;
using PageOutputFunc = std::function<platform::Error(int pageIndex, const PageWriter& write)>;
using ProgressFunc = std::function<platform::Error(const ConvertProgress&)>;

// What a conversion is asked to do. The zero value of every field is its default.
struct ConvertOptions {
  std::shared_ptr<::varnel::Runtime> Runtime;
  std::string InputFormat;
  std::string OutputFormat;
  int64_t DocumentIndex = 0;
  std::string VersionID;
  bool PrimaryVersion = false;
  bool ExtractDocument = false;
  std::optional<std::vector<int64_t>> Pages;
  std::string PageRange;
  bool SkipUnchanged = false;
  bool Strict = false;
  double FallbackRasterDPI = 0;
  std::shared_ptr<::varnel::Credentials> Credentials;
  bool PasswordUTF8 = false;
  std::shared_ptr<ConversionPool> Pool;
  CompressionOptions Compression;
  CompatibilityOptions Compatibility;
  uint8_t FontMode = 0;
  std::shared_ptr<RenderBackends> Backends;
  std::vector<ReaderOption> ReaderOptions;
  std::vector<RendererOption> RendererOptions;
  PDFFileResolver ResolveFile;
  PDFReferenceResolver ResolveReference;
  ProgressFunc OnProgress;
  PageOutputFunc PageOutput;
};


// "empty document input", "unsupported input format".
const platform::Error& errEmptyDocumentInput();
const platform::Error& errUnsupportedInputFormat();
// "not available in this build": a road whose subsystem is not built yet.
const platform::Error& errNotAvailable();

// Recognises an input by content: "pdf", "ofd", "xps" or "oxps". Never blocks
// on cancellation; passwords in the options are zeroed when it returns.
platform::Result<std::string> DetectFormat(const Input* in, const std::vector<ReaderOption>& opts = {});
platform::Result<std::string> detectFormatContext(const platform::Context& ctx, const Input* in,
                                                  const CompatibilityOptions& compat);

// Converts `in` into `out` as the options ask. The report is filled on every
// path, also with an error, holding what was known by then.
platform::Error Convert(const platform::Context& ctx, std::shared_ptr<Input> in, platform::Writer* out,
                        ConvertOptions opts, ConvertReport* report);

// Tests only: when set, called with the context a conversion runs under once
// it holds its slot. Not synchronised; set it while no conversion runs.
void setConvertContextHookForTesting(std::function<void(const platform::Context&)> hook);

}  // namespace varnel
