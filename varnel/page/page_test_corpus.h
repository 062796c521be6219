// The page parts of the shared corpus, extracted at test time by
// testdata/page_objects.py (python3 zipfile + ElementTree), with the
// per-layer object lists that script reads independently of our decoders.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

namespace varnel::testing {

// One object as the script sees it: element name, ID, enclosing block IDs.
using ExpectedObject = std::tuple<std::string, std::string, std::vector<std::string>>;

struct CorpusPage {
  std::string name;  // package and entry
  std::string bytes;
  std::vector<std::vector<ExpectedObject>> layers;
};

struct CorpusPages {
  std::vector<CorpusPage> pages;
  std::string why;  // why there are none
};

inline CorpusPages loadCorpusPages() {
  namespace fs = std::filesystem;
  CorpusPages out;
  const fs::path corpus = fs::path(VARNEL_SOURCE_DIR) / ".." / "shared" / "corpus" / "ofd";
  const fs::path script = fs::path(VARNEL_SOURCE_DIR) / "varnel" / "page" / "testdata" / "page_objects.py";
  if (!fs::is_directory(corpus)) {
    out.why = "corpus not found at " + corpus.string();
    return out;
  }
  char tmpl[] = "/tmp/varnel-page-corpus-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    out.why = "no temporary directory";
    return out;
  }
  const fs::path dir(tmpl);
  const std::string cmd = "python3 '" + script.string() + "' '" + corpus.string() + "' '" + dir.string() + "'";
  if (std::system(cmd.c_str()) != 0) {
    out.why = "page extraction script failed";
    fs::remove_all(dir);
    return out;
  }
  auto slurp = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  const nlohmann::json index = nlohmann::json::parse(slurp(dir / "index.json"));
  for (const auto& e : index) {
    CorpusPage p;
    p.name = e["package"].get<std::string>() + ":" + e["entry"].get<std::string>();
    p.bytes = slurp(dir / e["part"].get<std::string>());
    for (const auto& layer : e["layers"]) {
      std::vector<ExpectedObject> objs;
      for (const auto& o : layer) {
        objs.emplace_back(o[0].get<std::string>(), o[1].get<std::string>(), o[2].get<std::vector<std::string>>());
      }
      p.layers.push_back(std::move(objs));
    }
    out.pages.push_back(std::move(p));
  }
  fs::remove_all(dir);
  if (out.pages.empty()) out.why = "no page parts in the corpus";
  return out;
}

}  // namespace varnel::testing
