// The Font method of the reader: a font URI to a FontResource through the
// reader's shared font cache.
#include "internal/platform/strings.h"
#include "tolvey/document/reader.h"
#include "tolvey/font/part.h"
#include "tolvey/font/usage/usage.h"
#include "tolvey/package/partname.h"

namespace tolvey {

platform::Result<FontResource> Reader::Font(const platform::Context* ctxIn, std::string_view uri) {
  platform::Context background;
  const platform::Context& ctx = ctxIn ? *ctxIn : background;
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  int64_t maxPartBytes = 0;
  {
    VARNEL_ASSIGN_OR_RETURN(auto lock, readLock());
    maxPartBytes = limits_.MaxPartBytes;
  }
  size_t b = uri.find_first_not_of(" \t\r\n"), e = uri.find_last_not_of(" \t\r\n");
  std::string_view trimmed = b == std::string_view::npos ? std::string_view() : uri.substr(b, e - b + 1);
  VARNEL_ASSIGN_OR_RETURN(const FontURI parsed, ParseFontURI(trimmed));
  VARNEL_ASSIGN_OR_RETURN(std::string part, resolvePart("/", parsed.Part));
  VARNEL_ASSIGN_OR_RETURN(readerFontCache::Loaded loaded,
                          fontCache_->load(ctx, *pkg_, part, parsed.Index, maxPartBytes, bool(warning_)));
  return newFontResource(ctx, parsed, part, loaded.source, loaded.obfuscated, maxPartBytes);
}

platform::Result<std::vector<tolvey::FontUsage>> Reader::FontUsage(const platform::Context* ctxIn,
                                                                   const FontUsageBudgets* budgets) {
  platform::Context background;
  const platform::Context& ctx = ctxIn ? *ctxIn : background;
  // The read lock is held for the whole scan, so the package cannot close under it.
  VARNEL_ASSIGN_OR_RETURN(auto lock, readLock());
  VARNEL_ASSIGN_OR_RETURN(fontUsageResult result, collectFontUsage(ctx, *pkg_, format_, budgets, false));
  return std::move(result.usage);
}

}  // namespace tolvey
