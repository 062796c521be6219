// The tokenizer on real documents: every XML part of the OFD corpus, and
// mutations of them, against libxml2's verdict (xmllint), plus offset and
// stream checks on the whole corpus.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "internal/platform/format.h"
#include "internal/platform/xml/encoder.h"
#include "internal/platform/xml/test_util.h"
#include "internal/platform/xml/xml.h"

namespace platform::xml {
namespace {

namespace fs = std::filesystem;
using testing::ChunkReader;
using testing::Render;

struct Part {
  std::string name;  // package!entry
  std::string data;
};

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs a shell command, returning its exit status and standard output.
int RunCommand(const std::string& cmd, std::string* out) {
  FILE* f = popen(cmd.c_str(), "r");
  if (f == nullptr) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  const int st = pclose(f);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "varnel-xml-XXXXXX").string();
    if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// All XML parts of the corpus packages, extracted by the helper script (the
// project's own ZIP reader is not used here, so that this test stands alone).
class Corpus {
 public:
  static const Corpus& Get() {
    static Corpus c;
    return c;
  }
  bool ok() const { return !parts.empty(); }
  std::string why;
  std::vector<Part> parts;

 private:
  Corpus() {
    const fs::path corpus = fs::path(VARNEL_SOURCE_DIR) / ".." / "shared" / "corpus" / "ofd";
    if (!fs::is_directory(corpus)) {
      why = "corpus not found at " + corpus.string();
      return;
    }
    TempDir tmp;
    const fs::path script = fs::path(VARNEL_SOURCE_DIR) / "internal/platform/xml/testdata/extract_xml_parts.py";
    std::string out;
    if (RunCommand("python3 '" + script.string() + "' '" + corpus.string() + "' '" + tmp.path().string() + "' 2>/dev/null",
            &out) != 0) {
      why = "python3 could not extract the corpus";
      return;
    }
    std::ifstream index(tmp.path() / "index.tsv");
    std::string line;
    while (std::getline(index, line)) {
      std::istringstream ls(line);
      std::string id, pkg, entry;
      std::getline(ls, id, '\t');
      std::getline(ls, pkg, '\t');
      std::getline(ls, entry);
      parts.push_back({pkg + "!" + entry, ReadFile(tmp.path() / (id + ".xml"))});
    }
    if (parts.empty()) why = "no XML parts in the corpus";
  }
};

#define REQUIRE_CORPUS()              \
  const Corpus& corpus = Corpus::Get(); \
  if (!corpus.ok()) {                   \
    GTEST_SKIP() << corpus.why;         \
  }

struct Verdict {
  bool ok = true;
  std::string error;
};

Verdict Tokenize(std::string_view doc, Options opts = {}) {
  Decoder d(doc, std::move(opts));
  for (;;) {
    auto t = d.Next();
    if (!t.ok()) {
      if (Is(t.error(), Eof())) return {};
      return {false, t.error().Text()};
    }
  }
}

// ---- differential test against libxml2 ----

struct Mutant {
  std::string label;
  std::string data;
  bool touches_declaration = false;  // the mutation lies inside the XML declaration
};

std::vector<Mutant> Mutate(const Part& part, std::mt19937& rng) {
  static const std::string kInserts[] = {"<",   ">",      "&",        "\"",         "'",   std::string(1, '\0'),
                                         "\xFF", "</x>",   "<!--",     "]]>",        "&amp;", "&#0;",
                                         "&lt", "<![CDATA[", "\r",     "\xC3",       "=",     " ",
                                         "&#x10FFFF;", "<?pi?>", "<!DOCTYPE d>", "--", "a:b:", "xmlns:q=\"\""};
  const std::string& d = part.data;
  std::vector<Mutant> out;
  if (d.empty()) return out;
  size_t decl_end = 0;
  if (d.compare(d.starts_with("\xEF\xBB\xBF") ? 3 : 0, 5, "<?xml") == 0) decl_end = d.find("?>") + 2;
  auto pos = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n)(rng); };
  auto add = [&](std::string label, std::string data, size_t at) {
    out.push_back({std::move(label), std::move(data), at < decl_end});
  };
  size_t p = pos(d.size() - 1);
  add(Sprintf("truncated at %d", p), d.substr(0, p), p);
  p = pos(d.size() - 1);
  add(Sprintf("byte %d deleted", p), d.substr(0, p) + d.substr(p + 1), p);
  for (int i = 0; i < 3; ++i) {
    p = pos(d.size());
    const size_t k = pos(std::size(kInserts) - 1);
    const std::string& ins = kInserts[k];
    add(Sprintf("%q inserted at %d", ins, p), d.substr(0, p) + ins + d.substr(p), p);
  }
  p = pos(d.size() - 1);
  std::string r = d;
  r[p] = static_cast<char>(pos(255));
  add(Sprintf("byte %d replaced by %d", p, static_cast<unsigned char>(r[p])), r, p);
  p = pos(d.size() - 1);
  const size_t len = std::min<size_t>(pos(40), d.size() - p);
  add(Sprintf("bytes %d+%d repeated", p, len), d.substr(0, p + len) + d.substr(p), p);
  return out;
}

// libxml2's first error per file, from one xmllint run over many files.
std::map<std::string, std::string> XmllintErrors(const std::vector<fs::path>& files) {
  std::map<std::string, std::string> first;
  for (size_t i = 0; i < files.size(); i += 400) {
    std::string cmd = "xmllint --noout";
    for (size_t j = i; j < std::min(files.size(), i + 400); ++j) cmd += " '" + files[j].string() + "'";
    cmd += " 2>&1";
    std::string out;
    RunCommand(cmd, &out);
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
      // "<file>:<line>: parser error : <message>" (namespace errors alike);
      // warnings do not make a document ill-formed.
      const size_t colon = line.find(':');
      const size_t kind = line.find(" error : ");
      if (colon == std::string::npos || kind == std::string::npos || line[0] != '/') continue;
      const std::string file = line.substr(0, colon);
      if (!first.count(file)) first[file] = line.substr(kind + 9);
    }
  }
  return first;
}

// Where this tokenizer and libxml2 disagree on purpose. Each entry names the
// libxml2 message (document accepted here, refused there) or our message
// (refused here, accepted there) and why.
struct Difference {
  bool we_accept;
  const char* message;  // substring of the refusing side's message
  const char* reason;
};
const Difference kDifferences[] = {
    {true, "redefined", "repeated attributes are delivered as written"},
    {true, "Namespace prefix", "an unbound prefix stands as its own namespace"},
    {true, "Empty XML namespace is not allowed", "namespace declarations are not validated"},
    {true, "xml namespace prefix mapped to wrong URI", "namespace declarations are not validated"},
    {true, "xml namespace URI cannot be the default namespace", "namespace declarations are not validated"},
    {true, "reuse of the xmlns namespace name is forbidden", "namespace declarations are not validated"},
    {true, "is not a valid URI", "namespace names are not validated"},
    {true, "Failed to parse QName", "a name with a colon at either end is kept whole, not split"},
    {true, "Extra content at the end of the document", "several roots and text after the root are the caller's check"},
    {true, "Start tag expected, '<' not found", "text before the root and documents without an element are the caller's check"},
    {true, "Document is empty", "documents without an element are the caller's check"},
    {true, "attributes construct error", "attributes need no white space between them"},
    {true, "XML declaration allowed only at the start of the document", "a declaration is read wherever it stands; callers that care check its place"},
    {true, "space expected", "a processing instruction's target needs no white space after it"},
    {true, "Invalid PI name", "processing-instruction targets are not checked against reserved names"},
    {true, "xmlParsePI : PI xml", "processing-instruction targets are not checked against reserved names"},
    {false, "xml: unsupported version", "only XML 1.0 is read"},
    {false, "declared but Decoder.CharsetReader is nil", "only UTF-8 is read; other encodings need the charset hook"},
};

// A declaration's pseudo-attributes are read by pattern ("version=" then a
// quote), so malformed declarations that still name version 1.0 (or none)
// and UTF-8 (or nothing) are read.
bool DeclarationLeniency(const Mutant& m, const Verdict& ours, const std::string& theirs) {
  static const char* const kDeclarationErrors[] = {
      "parsing XML declaration", "Malformed declaration", "expected '='", "String not started",
      "String not closed",       "Blank needed here",     "standalone accepts only"};
  if (!m.touches_declaration || !ours.ok) return false;
  for (const char* e : kDeclarationErrors)
    if (theirs.find(e) != std::string::npos) return true;
  return false;
}

// A DOCTYPE is delivered as a directive wherever it stands and is never
// parsed. The mutations insert "<!DOCTYPE d>" anywhere; libxml2 refuses it
// after the prolog.
bool DoctypeAnywhere(const Mutant& m, const Verdict& ours, const std::string& theirs) {
  return ours.ok && m.label.find("\"<!DOCTYPE d>\" inserted") != std::string::npos &&
         (theirs.find("StartTag: invalid element name") != std::string::npos ||
          theirs.find("Extra content at the end of the document") != std::string::npos);
}

TEST(CorpusTest, AgreesWithLibxml2) {
  REQUIRE_CORPUS();
  std::string probe;
  if (RunCommand("xmllint --version 2>&1", &probe) != 0) GTEST_SKIP() << "xmllint not installed (package libxml2-utils)";
  TempDir tmp;
  std::mt19937 rng(20240611);
  std::vector<Mutant> docs;
  for (const Part& p : corpus.parts) {
    docs.push_back({p.name, p.data, false});
    for (Mutant& m : Mutate(p, rng)) {
      m.label = p.name + " " + m.label;
      docs.push_back(std::move(m));
    }
  }
  std::vector<fs::path> files;
  for (size_t i = 0; i < docs.size(); ++i) {
    files.push_back(tmp.path() / Sprintf("%05d.xml", i));
    std::ofstream(files.back(), std::ios::binary) << docs[i].data;
  }
  const auto theirs = XmllintErrors(files);
  std::map<std::string, int> deliberate;
  int agreed = 0, refused_both = 0, originals_ok = 0;
  for (size_t i = 0; i < docs.size(); ++i) {
    const Mutant& m = docs[i];
    const Verdict ours = Tokenize(m.data);
    auto it = theirs.find(files[i].string());
    const bool lib_ok = it == theirs.end();
    const std::string lib_err = lib_ok ? "" : it->second;
    if (ours.ok == lib_ok) {
      ++agreed;
      if (!ours.ok) ++refused_both;
      continue;
    }
    const Difference* why = nullptr;
    for (const Difference& d : kDifferences) {
      const std::string& refusal = d.we_accept ? lib_err : ours.error;
      if (d.we_accept == ours.ok && refusal.find(d.message) != std::string::npos) why = &d;
    }
    if (why != nullptr) {
      ++deliberate[why->reason];
    } else if (DeclarationLeniency(m, ours, lib_err)) {
      ++deliberate["malformed declarations naming version 1.0 and UTF-8 are read"];
    } else if (DoctypeAnywhere(m, ours, lib_err)) {
      ++deliberate["a DOCTYPE is a directive token wherever it stands, skipped unparsed"];
    } else {
      ADD_FAILURE() << m.label << ": ours " << (ours.ok ? "accepts" : "refuses (" + ours.error + ")")
                    << ", libxml2 " << (lib_ok ? "accepts" : "refuses (" + lib_err + ")");
    }
  }
  for (const Part& p : corpus.parts) originals_ok += Tokenize(p.data).ok;
  EXPECT_EQ(originals_ok, static_cast<int>(corpus.parts.size())) << "every corpus part is well-formed";
  std::string summary;
  for (const auto& [reason, n] : deliberate) summary += Sprintf("\n  %d: %s", n, reason);
  std::printf("%zu documents (%zu corpus parts): %d verdicts agree (%d refused by both); deliberate differences:%s\n",
              docs.size(), corpus.parts.size(), agreed, refused_both, summary.c_str());
  // The mutations must actually exercise refusals.
  EXPECT_GT(refused_both, static_cast<int>(corpus.parts.size()));
}

// Re-slicing the input at the reported offsets gives each token's bytes, and
// the tokens tile the input; the same holds in raw mode and from a stream.
TEST(CorpusTest, OffsetsTileTheInput) {
  REQUIRE_CORPUS();
  for (const Part& p : corpus.parts) {
    for (bool raw : {false, true}) {
      Options o;
      o.raw = raw;
      Decoder d(p.data, o);
      int64_t prev = 0;
      std::string memory_render;
      for (;;) {
        const int64_t before = d.InputOffset();
        auto t = d.Next();
        if (!t.ok()) {
          ASSERT_TRUE(Is(t.error(), Eof())) << p.name << ": " << t.error().Text();
          break;
        }
        const Token& tok = **t;
        ASSERT_EQ(tok.begin, before) << p.name;
        ASSERT_EQ(tok.begin, prev) << p.name;
        ASSERT_EQ(tok.end, d.InputOffset()) << p.name;
        ASSERT_EQ(d.Raw(), std::string_view(p.data).substr(tok.begin, tok.end - tok.begin)) << p.name;
        if (tok.is_end() && tok.empty) {
          ASSERT_EQ(tok.begin, tok.end) << p.name;
        }
        prev = tok.end;
        memory_render += Render(tok) + "\n";
      }
      ASSERT_EQ(prev, static_cast<int64_t>(p.data.size())) << p.name;

      ChunkReader r(p.data, 1021);
      Options so = o;
      so.read_size = 4096;
      Decoder sd(r, so);
      std::string stream_render;
      for (;;) {
        auto t = sd.Next();
        if (!t.ok()) {
          ASSERT_TRUE(Is(t.error(), Eof())) << p.name << ": " << t.error().Text();
          break;
        }
        ASSERT_EQ(sd.Raw(), std::string_view(p.data).substr((*t)->begin, (*t)->end - (*t)->begin)) << p.name;
        stream_render += Render(**t) + "\n";
      }
      ASSERT_EQ(stream_render, memory_render) << p.name;
    }
  }
}

// A token without the marks of its written form: CDATA sections come back
// as escaped text, and <a/> as a start and an end tag.
std::string RenderPlain(Token t) {
  t.cdata = false;
  t.empty = false;
  return Render(t);
}

// Raw tokens written back by the encoder read back as the same tokens: the
// escaping loses nothing that the decoder delivers.
TEST(CorpusTest, EncoderRoundTrip) {
  REQUIRE_CORPUS();
  Options raw;
  raw.raw = true;
  for (const Part& p : corpus.parts) {
    std::string out;
    Encoder e(&out);
    std::string before;
    Decoder d(p.data, raw);
    std::vector<std::string> qnames;  // names as written, prefix included
    for (;;) {
      auto t = d.Next();
      if (!t.ok()) break;
      Token tok = **t;
      before += RenderPlain(tok) + "\n";
      if (tok.kind == Kind::kProcInst && tok.target == "xml") {
        // The encoder writes a declaration only as the first token; here it
        // may follow a byte-order mark, so it is copied as written.
        ASSERT_FALSE(e.Raw(d.Raw())) << p.name;
        continue;
      }
      // Names as written go out unprefixed-with-namespace: "p:local" as the local name.
      auto qname = [&](const Name& n) -> Name {
        if (n.space.empty()) return n;
        qnames.push_back(std::string(n.space) + ":" + std::string(n.local));
        return Name{"", qnames.back()};
      };
      qnames.clear();
      qnames.reserve(1 + tok.attr.size());
      std::vector<Attr> attrs;
      tok.name = qname(tok.name);
      for (const Attr& a : tok.attr) attrs.push_back({qname(a.name), a.value});
      tok.attr = attrs;
      ASSERT_FALSE(e.EncodeToken(tok)) << p.name;
    }
    ASSERT_FALSE(e.Close()) << p.name;
    std::string after;
    Decoder d2(out, raw);
    for (;;) {
      auto t = d2.Next();
      if (!t.ok()) {
        ASSERT_TRUE(Is(t.error(), Eof())) << p.name << ": " << t.error().Text();
        break;
      }
      after += RenderPlain(**t) + "\n";
    }
    EXPECT_EQ(after, before) << p.name;
  }
}

}  // namespace
}  // namespace platform::xml
