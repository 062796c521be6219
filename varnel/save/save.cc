// The save path: validation, then the package written part by part.
#include <cctype>
#include <cstdio>

#include "internal/base/file/file.h"
#include "internal/platform/format.h"
#include "internal/platform/scope.h"
#include "varnel/model/resource_id.h"
#include "varnel/packaging/parallel_writer.h"
#include "varnel/runtime/conversion_pool.h"
#include "varnel/save/references.h"
#include "varnel/save/save.h"

namespace varnel {

namespace {

// ---- dates written as YYYY-MM-DD, with the messages of Go's time.Parse ----

bool leapYear(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

int daysIn(int month, int64_t year) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && leapYear(year)) return 29;
  return days[month - 1];
}

bool digit(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

platform::Error dateError(std::string_view value, std::string_view valueElem, std::string_view layoutElem) {
  return platform::Error::New(platform::Sprintf("parsing time %s as %s: cannot parse %s as %s", platform::Quote(value),
                                                platform::Quote("2006-01-02"), platform::Quote(valueElem),
                                                platform::Quote(layoutElem)));
}

platform::Error rangeError(std::string_view value, std::string_view what) {
  return platform::Error::New(platform::Sprintf("parsing time %s: %s out of range", platform::Quote(value), what));
}

// Two fixed digits, as the layout's "01" and "02" ask.
bool twoDigits(std::string_view s, int* out) {
  if (!digit(s, 0) || !digit(s, 1)) return false;
  *out = (s[0] - '0') * 10 + (s[1] - '0');
  return true;
}

platform::Error parseDocumentDate(std::string_view value) {
  std::string_view rest = value;
  // Year: four characters starting with a digit, read as a signed number.
  if (rest.size() < 4 || !digit(rest, 0)) return dateError(value, rest, "2006");
  int64_t year = 0;
  for (size_t i = 0; i < 4; ++i) {
    if (!digit(rest, i)) return dateError(value, rest, "2006");
    year = year * 10 + (rest[i] - '0');
  }
  rest.remove_prefix(4);
  if (rest.substr(0, 1) != "-") return dateError(value, rest, "-");
  rest.remove_prefix(1);
  int month = 0;
  if (!twoDigits(rest, &month)) return dateError(value, rest, "01");
  if (month <= 0 || month > 12) return rangeError(value, "month");
  rest.remove_prefix(2);
  if (rest.substr(0, 1) != "-") return dateError(value, rest, "-");
  rest.remove_prefix(1);
  int day = 0;
  if (!twoDigits(rest, &day)) return dateError(value, rest, "02");
  if (day > 31) return rangeError(value, "day");
  rest.remove_prefix(2);
  if (!rest.empty()) {
    return platform::Error::New(
        platform::Sprintf("parsing time %s: extra text: %s", platform::Quote(value), platform::Quote(rest)));
  }
  if (day < 1 || day > daysIn(month, year)) return rangeError(value, "day");
  return {};
}

bool hexDocID(std::string_view id) {
  if (id.size() != 32) return false;
  for (char c : id) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::span<const uint8_t> bytesOf(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

platform::zip::FileHeader entryHeader(const std::string& name, uint16_t method) {
  platform::zip::FileHeader fh;
  fh.name = name;
  fh.method = method;
  return fh;
}

// Entries go to the parallel writer when there is one, else straight into
// the archive.
platform::Error submitPart(zipParallelWriter* pw, outputWriteState* save, platform::zip::Writer& archive,
                           const std::string& name, std::string_view data, uint16_t method) {
  const platform::zip::FileHeader fh = entryHeader(name, method);
  if (pw != nullptr) return pw->submitEntry(std::vector<uint8_t>(data.begin(), data.end()), fh);
  return writeOutputEntry(save, archive, bytesOf(data), fh);
}

outputWriteState* writeState(outputOptimization* save) { return save != nullptr ? &save->write : nullptr; }

// The conversion's share of workers and its memory limit.
zipWriterResources writerResources(const platform::Context& ctx) {
  zipWriterResources r;
  r.workers = conversionWorkers(ctx);
  if (auto pool = conversionPoolFromContext(ctx)) r.memoryLimit = pool->memoryLimit();
  return r;
}

zipWriteScale newDocumentScale(const Editor& e) {
  std::vector<int64_t> sizes;
  for (const editorResource& r : e.Resources()) {
    if (!r.name.empty()) sizes.push_back(static_cast<int64_t>(r.data.size()));
  }
  std::vector<int64_t> objects;
  objects.reserve(e.Pages().size());
  for (const PageContent& p : e.Pages()) {
    int64_t n = 0;
    for (const Layer& l : p.Content.Layer) n += static_cast<int64_t>(l.Objects.size());
    objects.push_back(n);
  }
  return estimateNewDocumentScale(static_cast<int64_t>(e.Pages().size()), sizes, objects);
}

// The page parts of a streaming save: written at once when the scan made
// while encoding accounts for every reference, else kept for the sorted pass.
int64_t writeStreamingCompressed(Editor& e, const saveSession& s, platform::zip::Writer& archive,
                                 ofdCountingWriter& counter, const std::map<std::string, std::string>& replacements,
                                 platform::Error* err);

}  // namespace

platform::Error validateEditor(const Editor& e) {
  if (e.Pages().empty()) return platform::Error::New("document must contain at least one page");
  if (!hexDocID(e.Info().DocID)) return platform::Error::New("DocID must contain 32 hexadecimal characters");
  for (const std::string* date : {&e.Info().CreationDate, &e.Info().ModDate}) {
    if (date->empty()) continue;
    if (platform::Error err = parseDocumentDate(*date)) return platform::Errorf("invalid document date: %w", err);
  }
  if (e.MaxID() > kMaxUnitID) return platform::Errorf("MaxUnitID %d exceeds uint32 range", e.MaxID());
  return {};
}

saveSession plainSession(const Editor& e) {
  saveSession s;
  s.progress = e.WriteProgress();
  return s;
}

int64_t writeTo(Editor& e, platform::Writer* w, platform::Error* err) { return writeTo(e, plainSession(e), w, err); }

int64_t writeTo(Editor& e, const saveSession& s, platform::Writer* w, platform::Error* err) {
  if (platform::Error e2 = file::sameOutputFile(e.SourceFile(), w)) {
    *err = e2;
    return 0;
  }
  return writePlaintext(e, s, w, err);
}

platform::Result<int64_t> WriteTo(Editor& e, platform::Writer* w) {
  platform::Error err;
  const int64_t n = writeTo(e, w, &err);
  if (err) return err;
  return n;
}

int64_t writePlaintext(Editor& e, const saveSession& s, platform::Writer* w, platform::Error* errOut) {
  *errOut = {};
  outputOptimization* save = s.output.get();
  const platform::Context ctx = s.context();
  if (platform::Error err = validateEditor(e)) {
    *errOut = err;
    return 0;
  }
  platform::Result<std::map<std::string, std::string>> subsets = subsetFontsWithTemplates(e, ctx, s.progress);
  if (!subsets.ok()) {
    *errOut = subsets.error();
    return 0;
  }
  const std::map<std::string, std::string>& replacements = *subsets;
  if (platform::Error err = report(s.progress, "write", 0, 0)) {
    *errOut = err;
    return 0;
  }

  ofdCountingWriter counter(w);
  acquiredOutput out = acquireBufferedOutput(&counter);
  platform::ScopeExit releaser([&] { releaseBufferedOutput(std::move(out.buffer)); });

  platform::zip::Writer archive(*out.out);
  const uint8_t mode = save != nullptr ? save->options.Mode : 0;
  configureOutputArchive(archive, mode != 0);
  const bool storeOnly = save != nullptr && save->write.storeOnly;

  if (mode != 0) {
    if (!e.Origins().empty()) {
      *errOut = platform::Errorf("optimising save of copied objects: %w",
                                 platform::Error::New("resource deduplication pass is not available in this build"));
      return counter.count;
    }
    platform::Error err;
    writeStreamingCompressed(e, s, archive, counter, replacements, &err);
    if (!err && out.buffer) err = out.buffer->Flush();
    *errOut = err;
    return counter.count;
  }

  std::unique_ptr<zipParallelWriter> pw = newZipParallelWriterAll(writeState(save), &archive, ctx, writerResources(ctx),
                                                                      newDocumentScale(e));
  platform::ScopeExit closer([&] {
    if (pw) pw->close();
  });

  const partSink sink = [&](const std::string& name, std::string_view data, bool stored) -> platform::Error {
    auto it = replacements.find(name);
    if (it != replacements.end()) data = it->second;
    const bool store = storeOnly || stored || precompressedPart(name, data);
    return submitPart(pw.get(), writeState(save), archive, name, data, store ? platform::zip::kStore : platform::zip::kDeflate);
  };
  platform::Error err = writePartsWithOptions(e, ctx, sink, s.progress, true, false, nullptr, save);
  if (!err && pw) err = pw->flush();
  if (pw) pw->close();
  if (!err) err = archive.Close();
  if (!err && out.buffer) err = out.buffer->Flush();
  *errOut = err;
  return counter.count;
}

namespace {

int64_t writeStreamingCompressed(Editor& e, const saveSession& s, platform::zip::Writer& archive,
                                 ofdCountingWriter& counter, const std::map<std::string, std::string>& replacements,
                                 platform::Error* errOut) {
  outputOptimization* save = s.output.get();
  const platform::Context ctx = s.context();
  const bool storeOnly = save != nullptr && save->write.storeOnly;
  platform::ScopeExit cleaner([save] {
    if (save != nullptr) save->cleanupStaged();
  });

  // Document-level parts and resources; the pages are written below.
  std::map<std::string, std::optional<std::string>> parts;
  const partSink collect = [&](const std::string& name, std::string_view data, bool) -> platform::Error {
    auto it = replacements.find(name);
    parts[name] = std::string(it != replacements.end() ? std::string_view(it->second) : data);
    return {};
  };
  if (platform::Error err = writePartsWithOptions(e, ctx, collect, s.progress, true, true, nullptr, save)) {
    *errOut = err;
    return counter.count;
  }
  std::map<std::string, std::set<std::string>> generated;
  const editorProgress progress = withContext(s.progress, ctx);

  std::unique_ptr<zipParallelWriter> pw = newZipParallelWriter(writeState(save), &archive, ctx, writerResources(ctx),
                                                                   newDocumentScale(e));
  platform::ScopeExit closer([&] {
    if (pw) pw->close();
  });

  const uint16_t xmlMethod = storeOnly ? platform::zip::kStore : platform::zip::kDeflate;
  const int64_t n = static_cast<int64_t>(e.Pages().size());
  memoryBuffer scratch;
  for (int64_t i = 0; i < n; ++i) {
    if (platform::Error err = progress("pages", i, n)) {
      *errOut = err;
      return counter.count;
    }
    const PageContent& p = e.Pages()[static_cast<size_t>(i)];
    const std::string name = pagePartName(e, p);
    if (scratch.bytes.capacity() <= (4u << 20)) {
      scratch.bytes.clear();
    } else {
      scratch.bytes = std::string();
    }
    editorReferenceCollector scan;
    std::unique_ptr<ofdXML> x = acquireOFDXML(&scratch, true);
    x->setContext(ctx);
    x->setReferences(&scan);
    x->page(p);
    platform::Error err = x->finish();
    releaseOFDXML(std::move(x));
    if (err) {
      *errOut = err;
      return counter.count;
    }
    if (scan.complete()) {
      if (platform::Error e2 = submitPart(pw.get(), writeState(save), archive, name, scratch.bytes, xmlMethod)) {
        *errOut = e2;
        return counter.count;
      }
      parts[name] = std::nullopt;
      generated[name] = std::move(scan.ids);
    } else {
      parts[name] = scratch.bytes;
    }
  }
  if (platform::Error err = progress("pages", n, n)) {
    *errOut = err;
    return counter.count;
  }

  // Resources were selected by use already; the deduplication and
  // recompression of the resource pass are not run, so every kept part is
  // written as produced.
  for (const auto& [name, data] : parts) {
    if (!data) continue;  // a page written above
    const uint16_t method = storeOnly || precompressedPart(name, *data) ? platform::zip::kStore : platform::zip::kDeflate;
    if (platform::Error err = submitPart(pw.get(), writeState(save), archive, name, *data, method)) {
      *errOut = err;
      return counter.count;
    }
  }
  platform::Error err;
  if (pw) err = pw->flush();
  if (pw) pw->close();
  if (!err) err = archive.Close();
  *errOut = err;
  return counter.count;
}

}  // namespace

platform::Error contextOutputWriter::Write(std::span<const uint8_t> data) {
  VARNEL_RETURN_IF_ERROR(ctx_.Err());
  VARNEL_RETURN_IF_ERROR(w_->Write(data));
  count_ += static_cast<int64_t>(data.size());
  return ctx_.Err();
}

void outputOptimization::cleanupStaged() {
  if (!scan) return;
  for (const std::string& f : scan->stagedFiles) std::remove(f.c_str());
  scan->stagedFiles.clear();
}

}  // namespace varnel
