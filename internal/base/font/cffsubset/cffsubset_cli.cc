// Benchmark helper: subsets the "CFF " table of one face of a font file, as
// a process of its own so that its time and peak memory compare with
// hb-subset's. Usage: cffsubset_cli font face glyphs(comma-separated) out
// subset|compact. Writes the font with the subset table (subset) or the
// compacted CFF table alone (compact).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "internal/base/font/cffsubset/compact.h"
#include "internal/base/font/cffsubset/subset.h"

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
  std::vector<uint8_t> bytes(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  auto tables = font::FileTables(font::Bytes(std::move(bytes)), std::atoi(argv[2]));
  if (!tables.ok()) return 1;
  font::KeepSet keep;
  std::stringstream list(argv[3]);
  for (std::string g; std::getline(list, g, ',');) keep[static_cast<uint16_t>(std::stoi(g))] = true;
  std::vector<uint8_t> out;
  if (std::string(argv[5]) == "compact") {
    auto r = font::compactCFFDirect(tables->at("CFF "), 0, keep);
    if (!r.ok()) return 1;
    out = std::move(r->cff);
  } else {
    auto r = font::subsetCFFCharstrings(tables->at("CFF "), keep);
    if (!r.ok()) return 1;
    (*tables)["CFF "] = font::Bytes(std::move(*r));
    auto written = font::SerializeOTF(*tables);
    if (!written.ok()) return 1;
    out = std::move(*written);
  }
  std::ofstream o(argv[4], std::ios::binary);
  o.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  return o ? 0 : 1;
}
