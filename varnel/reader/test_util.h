// Helpers for the reader's tests: small packages built in memory, the shared
// corpus, and running the independent tools the tests compare against.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/platform/context.h"
#include "internal/platform/io.h"
#include "internal/platform/zip/zip.h"
#include "varnel/reader/input.h"
#include "varnel/reader/reader.h"

namespace varnel::testutil {

inline constexpr const char* kMinimalOFD =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<ofd:OFD xmlns:ofd=\"http://www.ofdspec.org/2016\" Version=\"1.0\" DocType=\"OFD\">"
    "<ofd:DocBody><ofd:DocInfo><ofd:DocID>x</ofd:DocID></ofd:DocInfo>"
    "<ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot></ofd:DocBody></ofd:OFD>";

// OFD.xml of a package with one document at Doc_0/Document.xml.
inline constexpr const char* kSingleDocOFD =
    "<ofd:OFD xmlns:ofd=\"http://www.ofdspec.org/2016\"><ofd:DocBody><ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot>"
    "</ofd:DocBody></ofd:OFD>";

// Document.xml with the given common data and pages 1..n at Pages/Page_<i>/Content.xml.
inline std::string PagedDocumentXML(int pages, const std::string& common = "") {
  std::string s = "<ofd:Document xmlns:ofd=\"http://www.ofdspec.org/2016\"><ofd:CommonData>" + common +
                  "</ofd:CommonData><ofd:Pages>";
  for (int i = 0; i < pages; ++i)
    s += "<ofd:Page ID=\"" + std::to_string(i + 1) + "\" BaseLoc=\"Pages/Page_" + std::to_string(i) +
         "/Content.xml\"/>";
  return s + "</ofd:Pages></ofd:Document>";
}

struct Entry {
  std::string name;
  std::string data;
};

// A ZIP archive holding the entries in order, each stored or deflated.
inline std::vector<uint8_t> BuildZip(const std::vector<Entry>& entries,
                                     uint16_t method = platform::zip::kDeflate) {
  platform::VectorWriter out;
  {
    platform::zip::Writer w(out);
    for (const Entry& e : entries) {
      platform::zip::FileHeader h;
      h.name = e.name;
      h.method = e.name.ends_with("/") ? platform::zip::kStore : method;
      auto dst = w.CreateHeader(h);
      if (!dst.ok()) return {};
      if (!e.data.empty()) {
        if ((*dst)->Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(e.data.data()), e.data.size())))
          return {};
      }
    }
    if (w.Close()) return {};
  }
  return std::move(out.buf);
}

inline platform::Result<std::unique_ptr<Reader>> OpenPackage(std::vector<uint8_t> bytes,
                                                             const std::vector<ReaderOption>& opts = {}) {
  return NewReaderContext(platform::Context(), Input::FromBytes(std::move(bytes)), opts);
}

inline std::shared_ptr<Runtime> RuntimeWith(int64_t maxEntryBytes, int64_t cacheBytes = 0) {
  RuntimeOptions o;
  o.MaxEntryBytes = maxEntryBytes;
  o.CacheBytes = cacheBytes;
  return std::move(NewRuntime(o)).value();
}

inline std::string CorpusDir() { return std::string(VARNEL_SOURCE_DIR) + "/../shared/corpus"; }

// Every .ofd file under the corpus, sorted.
inline std::vector<std::string> CorpusPackages() {
  std::vector<std::string> out;
  std::error_code ec;
  const std::filesystem::path root = CorpusDir() + "/ofd";
  if (!std::filesystem::is_directory(root, ec)) return out;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file() && it->path().extension() == ".ofd") out.push_back(it->path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Quotes a word for /bin/sh.
inline std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// The standard output of a shell command, or nothing when it failed.
inline std::optional<std::string> RunCommand(const std::string& cmd) {
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return std::nullopt;
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = ::pclose(p);
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

// One JSON line per package, as the independent python3 reader sees it
// (testdata/ofd_reader_meta.py), or nothing when python3 could not run.
inline std::optional<std::string> PythonCorpusMeta(const std::vector<std::string>& packages) {
  std::string cmd = "python3 " + ShellQuote(std::string(VARNEL_SOURCE_DIR) + "/varnel/reader/testdata/ofd_reader_meta.py");
  for (const std::string& p : packages) cmd += " " + ShellQuote(p);
  return RunCommand(cmd);
}

// Runs fn for every corpus package the python3 reader could read, with the
// package's path, its JSON line and an open Reader. Returns why nothing ran
// (empty when it ran); packages that fail to open are reported as failures.
inline std::string ForEachCorpusReader(
    const std::function<void(const std::string&, const nlohmann::json&, Reader&)>& fn) {
  const auto packages = CorpusPackages();
  if (packages.empty()) return "corpus not found at " + CorpusDir();
  auto listing = PythonCorpusMeta(packages);
  if (!listing) return "python3 could not read the corpus";
  std::istringstream lines(*listing);
  const platform::Context ctx;
  for (const std::string& p : packages) {
    SCOPED_TRACE(p);
    std::string line;
    if (!std::getline(lines, line)) {
      ADD_FAILURE() << "python3 listed fewer packages than there are";
      break;
    }
    const auto want = nlohmann::json::parse(line);
    if (want.contains("error")) continue;
    auto in = OpenFile(ctx, p);
    if (!in.ok()) {
      ADD_FAILURE() << in.error().Text();
      continue;
    }
    auto opened = NewReaderContext(ctx, *in);
    if (!opened.ok()) {
      ADD_FAILURE() << opened.error().Text();
      continue;
    }
    fn(p, want, **opened);
  }
  return {};
}

inline std::string AsString(std::span<const uint8_t> b) { return std::string(b.begin(), b.end()); }

}  // namespace varnel::testutil
