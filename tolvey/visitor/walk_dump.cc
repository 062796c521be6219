// walk-dump PACKAGE [PAGE...]: walks pages (all when none are named) with
// visual brushes expanded and invisible metadata included, and prints one
// JSON object per event and diagnostic, one per line.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tolvey/visitor/testing/walk_testing.h"

int main(int argc, char** argv) {
  using namespace tolvey;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PACKAGE [PAGE...]\n", argv[0]);
    return 2;
  }
  auto reader = walk_testing::OpenFile(argv[1]);
  if (!reader.ok()) {
    std::fprintf(stderr, "%s\n", reader.error().Text().c_str());
    return 1;
  }
  std::vector<int64_t> pages;
  for (int i = 2; i < argc; ++i) pages.push_back(std::strtoll(argv[i], nullptr, 10));
  if (pages.empty())
    for (int64_t i = 0; i < (*reader)->PageCount(); ++i) pages.push_back(i);
  WalkOptions o{};
  o.ExpandVisualBrush = true;
  o.IncludeInvisible = true;
  int status = 0;
  for (int64_t page : pages) {
    walk_testing::Recorder rec;
    SceneVisitor v = rec.Visitor();
    v.Diagnostic = [&](const Diagnostic& d) {
      rec.json.push_back("{\"event\":\"diagnostic\",\"part\":\"" + d.Part + "\",\"element\":\"" + d.Element +
                         "\",\"message\":\"" + d.Message + "\"}");
    };
    platform::Error err = Walk(**reader, nullptr, page, &v, &o);
    std::printf("{\"page\":%lld,\"events\":%zu}\n", static_cast<long long>(page), rec.json.size());
    for (const std::string& line : rec.json) std::printf("%s\n", line.c_str());
    if (err) {
      std::fprintf(stderr, "page %lld: %s\n", static_cast<long long>(page), err.Text().c_str());
      status = 1;
    }
  }
  return status;
}
