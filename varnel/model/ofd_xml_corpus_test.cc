// Every OFD.xml of the OFD corpus (conformance packages and the ofdrw
// samples, including non-standard namespaces and paths) decoded by our
// records and compared with what python3's zipfile and ElementTree read from
// the same package (testdata/ofd_xml_reference.py): the number of documents
// and each document's DocRoot.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "varnel/model/ofd_xml.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int RunCommand(const std::string& cmd) {
  FILE* f = popen(cmd.c_str(), "r");
  if (f == nullptr) return -1;
  char buf[4096];
  while (fread(buf, 1, sizeof buf, f) > 0) {
  }
  const int st = pclose(f);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string Unhex(const std::string& h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "varnel-model-XXXXXX").string();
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

struct Reference {
  std::string package;
  std::string ofdXML;
  std::vector<std::string> docRoots;  // one per DocBody
};

TEST(OFDXMLCorpus, MatchesZipfileAndElementTree) {
  const fs::path corpus = fs::path(VARNEL_SOURCE_DIR) / ".." / "shared" / "corpus" / "ofd";
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "corpus not found at " << corpus;
  TempDir tmp;
  ASSERT_FALSE(tmp.path().empty());
  const fs::path script = fs::path(VARNEL_SOURCE_DIR) / "varnel/model/testdata/ofd_xml_reference.py";
  if (RunCommand("python3 '" + script.string() + "' '" + corpus.string() + "' '" + tmp.path().string() +
                 "' 2>/dev/null") != 0) {
    GTEST_SKIP() << "python3 could not read the corpus";
  }

  std::vector<Reference> refs;
  std::ifstream index(tmp.path() / "index.tsv");
  std::string line;
  while (std::getline(index, line)) {
    std::istringstream ls(line);
    std::string id, pkg, count, root;
    std::getline(ls, id, '\t');
    std::getline(ls, pkg, '\t');
    std::getline(ls, count, '\t');
    Reference r{Unhex(pkg), ReadFile(tmp.path() / (id + ".xml")), {}};
    while (std::getline(ls, root, '\t')) r.docRoots.push_back(Unhex(root));
    ASSERT_EQ(r.docRoots.size(), static_cast<size_t>(std::stoul(count))) << line;
    refs.push_back(std::move(r));
  }
  // Every package of the corpus has an OFD.xml that ElementTree reads.
  ASSERT_GE(refs.size(), 50u);

  size_t documents = 0;
  for (const Reference& r : refs) {
    auto ofd = decodeOFDXML(r.ofdXML);
    ASSERT_TRUE(ofd.ok()) << r.package << ": " << ofd.error().Text();
    EXPECT_EQ(ofd->XMLName.Local, "OFD") << r.package;
    ASSERT_EQ(ofd->DocBody.size(), r.docRoots.size()) << r.package;
    for (size_t i = 0; i < r.docRoots.size(); ++i) {
      EXPECT_EQ(ofd->DocBody[i].DocRoot, r.docRoots[i]) << r.package << " document " << i;
      EXPECT_FALSE(ofd->DocBody[i].DocRoot.empty()) << r.package;
    }
    documents += r.docRoots.size();
  }
  EXPECT_GE(documents, refs.size());
}

}  // namespace
}  // namespace varnel
