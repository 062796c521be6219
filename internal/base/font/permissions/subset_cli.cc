// The OFD source subset as a process, for benchmarks beside hb-subset:
//   subset_cli FONT FACE UNICODES-FILE OUT
// UNICODES-FILE holds hexadecimal code points separated by commas. Writes
// the subset, or the face whole when the subset is refused.
//
//   subset_cli --measure RSS-FILE PROGRAM ARGS...
// runs the program and writes its peak resident set (KiB) and its processor
// time (user and system, milliseconds) to RSS-FILE. A
// benchmark that has fonts loaded cannot measure a child it forks itself:
// the child's peak starts at the parent's resident set. This process starts
// small, so its children do too.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "internal/base/font/permissions/embedding.h"

namespace {

int Measure(int argc, char** argv) {
  const pid_t pid = fork();
  if (pid == 0) {
    execv(argv[3], argv + 3);
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return 1;
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  std::ofstream(argv[2]) << usage.ru_maxrss << " " << cpu << "\n";
  (void)argc;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "--measure") return Measure(argc, argv);
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s FONT FACE UNICODES-FILE OUT\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
  std::vector<uint8_t> file(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(file.data()), static_cast<std::streamsize>(file.size()));
  if (!in) return 1;
  auto face = font::ExtractCollectionFont(font::Bytes(std::move(file)), std::atoi(argv[2]));
  if (!face.ok()) return 1;
  const font::Bytes data(std::move(*face));
  auto parsed = font::ParseSFNT(data);
  if (!parsed.ok()) return 1;
  std::ifstream list(argv[3]);
  std::string item;
  font::sourceSubsetRequest request;
  while (std::getline(list, item, ',')) request.characters.insert(static_cast<int32_t>(std::stol(item, nullptr, 16)));
  std::vector<uint8_t> out = font::SubsetSourceSFNTParsed(parsed->get(), &request, data.size());
  if (out.empty()) out = data.ToVector();
  std::ofstream o(argv[4], std::ios::binary);
  o.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  return o ? 0 : 1;
}
