// Test helpers for cmap tables: reading a whole table with fontTools.
#pragma once

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "internal/base/font/testing/font_testing.h"

namespace font::cmaptest {

// (platform, encoding, format) -> code -> glyph, as fontTools decompiles the
// table; empty on failure with the reason in `why`.
using Decoded = std::map<std::tuple<int, int, int>, std::map<int64_t, int>>;

// Reads several tables in one python run; one entry per table.
inline std::vector<Decoded> FontToolsCmaps(const std::vector<std::vector<uint8_t>>& tables, std::string* why) {
  testing::TempDir dir;
  std::vector<std::string> paths;
  for (size_t i = 0; i < tables.size(); ++i) {
    paths.push_back(dir.File("cmap" + std::to_string(i) + ".bin"));
    testing::WriteFile(paths.back(), tables[i]);
  }
  auto r = testing::RunPython(R"(
import sys
from fontTools.ttLib import TTFont
from fontTools.ttLib.tables._c_m_a_p import table__c_m_a_p
f = TTFont()
f.setGlyphOrder(['g%d' % i for i in range(65536)])
for path in sys.argv[1:]:
    t = table__c_m_a_p()
    t.decompile(open(path, 'rb').read(), f)
    print('F')
    for s in t.tables:
        print('T', s.platformID, s.platEncID, s.format)
        for c, g in sorted(s.cmap.items()):
            print(c, int(g[1:]))
)", paths);
  std::vector<Decoded> out;
  if (r.status != 0) {
    *why = "fontTools failed: " + r.out;
    return out;
  }
  std::map<int64_t, int>* cur = nullptr;
  size_t pos = 0;
  while (pos < r.out.size()) {
    size_t nl = r.out.find('\n', pos);
    if (nl == std::string::npos) nl = r.out.size();
    const std::string line = r.out.substr(pos, nl - pos);
    pos = nl + 1;
    if (line.empty()) continue;
    if (line[0] == 'F') {
      out.emplace_back();
      cur = nullptr;
    } else if (line[0] == 'T') {
      int p, e, f;
      std::sscanf(line.c_str(), "T %d %d %d", &p, &e, &f);
      cur = &out.back()[{p, e, f}];
    } else if (cur != nullptr) {
      long long c;
      int g;
      std::sscanf(line.c_str(), "%lld %d", &c, &g);
      (*cur)[c] = g;
    }
  }
  return out;
}

}  // namespace font::cmaptest
