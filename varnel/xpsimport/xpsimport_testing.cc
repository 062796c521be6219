#include "varnel/xpsimport/xpsimport_testing.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "varnel/xpsimport/import.h"

namespace varnel::xpsimporttesting {

namespace fs = std::filesystem;

bool havePython() { return std::system("python3 -c 'import zipfile' >/dev/null 2>&1") == 0; }

namespace {

std::string readCommand(const std::string& cmd, int* status) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) {
    *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *status = ::pclose(p);
  return out;
}

}  // namespace

std::string commandOutput(const std::string& cmd) {
  int status = 0;
  return readCommand(cmd, &status);
}

std::string successfulOutput(const std::string& cmd) {
  int status = 0;
  std::string out = readCommand(cmd, &status);
  return status == 0 ? out : "";
}

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::shared_ptr<Input> inputOf(const std::string& bytes) {
  return Input::FromBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

std::string makePages(const std::vector<std::string>& bodies, const std::string& extra) {
  const fs::path dir = fs::temp_directory_path() / ("xpsimport_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  static int n = 0;
  const int k = ++n;
  const fs::path specPath = dir / ("spec" + std::to_string(k) + ".py");
  const fs::path out = dir / ("pkg" + std::to_string(k) + ".xps");
  // The markup goes through python's json module so quotes need no escaping here.
  std::ofstream py(specPath);
  py << "import json,sys\nbodies=[";
  for (const std::string& b : bodies) py << "r'''" << b << "''',";
  py << "]\nd={'documents':[{'pages':[{'hint':[816,1056],'body':b} for b in bodies]}]}\nd.update(" << extra
     << ")\njson.dump(d,open(sys.argv[1],'w'))\n";
  py.close();
  const fs::path json = dir / ("spec" + std::to_string(k) + ".json");
  const std::string cmd = "python3 " + specPath.string() + " " + json.string() + " && python3 " VARNEL_SOURCE_DIR
                          "/varnel/xpsimport/testdata/make_xps.py " + out.string() + " " + json.string();
  if (std::system(cmd.c_str()) != 0) return "";
  return readFile(out.string());
}

const std::vector<GraphicObject>& converted::objects(size_t page) const {
  static const std::vector<GraphicObject> none;
  const auto& layers = editor->Pages().at(page).Content.Layer;
  return layers.empty() ? none : layers[0].Objects;
}

converted convert(const std::string& pkg, ImportOptions o) {
  converted c;
  auto s = newXPSImportWithConfig(platform::Context(), inputOf(pkg), {}, "", std::move(o));
  if (!s.ok()) {
    c.err = s.error();
    return c;
  }
  auto e = (*s)->Finish(platform::Context(), &c.report);
  if (!e.ok()) c.err = e.error();
  else c.editor = std::move(e).value();
  (*s)->Close().Ignore();  // the conversion's result is what the test looks at
  return c;
}

}  // namespace varnel::xpsimporttesting
