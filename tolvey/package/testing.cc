#include "tolvey/package/testing.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "internal/platform/format.h"
#include "internal/platform/zip/flate.h"

namespace tolvey::testing {

namespace {

void put16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}
void put64(std::string& s, uint64_t v) {
  put32(s, static_cast<uint32_t>(v));
  put32(s, static_cast<uint32_t>(v >> 32));
}

class OwnedSource final : public platform::ReaderAt {
 public:
  explicit OwnedSource(std::string b) : b_(std::move(b)) {}
  platform::Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t off) const override {
    if (off < 0) return platform::Error::New("negative offset");
    if (static_cast<uint64_t>(off) >= b_.size()) return size_t{0};
    const size_t n = std::min(buf.size(), b_.size() - static_cast<size_t>(off));
    std::memcpy(buf.data(), b_.data() + off, n);
    return n;
  }
  int64_t Size() const override { return static_cast<int64_t>(b_.size()); }

 private:
  std::string b_;
};

}  // namespace

ZipEntrySpec Entry(std::string name, std::string data, uint16_t method) {
  ZipEntrySpec e;
  e.name = std::move(name);
  e.data = std::move(data);
  e.method = method;
  return e;
}

std::string DigitalSignatureRecord(size_t n) {
  std::string s;
  put32(s, 0x05054b50);
  put16(s, static_cast<uint32_t>(n));
  s.append(n, 'S');
  return s;
}

std::shared_ptr<platform::ReaderAt> StringSource(std::string bytes) {
  return std::make_shared<OwnedSource>(std::move(bytes));
}

std::shared_ptr<platform::ReaderAt> FileSource(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return StringSource(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

std::filesystem::path XPSCorpusDir() { return std::filesystem::path(VARNEL_SOURCE_DIR) / "../shared/corpus/xps"; }

std::vector<std::filesystem::path> CorpusPackages(const std::string& marker) {
  std::vector<std::filesystem::path> out;
  const std::filesystem::path root = XPSCorpusDir();
  if (!std::filesystem::is_directory(root)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    const std::string ext = e.path().extension().string();
    if ((ext == ".xps" || ext == ".oxps") && e.path().string().find(marker) != std::string::npos)
      out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string BuildZip(const ZipSpec& spec) {
  std::string out;
  std::vector<uint32_t> offsets;
  std::vector<uint32_t> crcs;
  std::vector<uint64_t> csizes;
  for (const ZipEntrySpec& e : spec.entries) {
    const std::span<const uint8_t> content(reinterpret_cast<const uint8_t*>(e.data.data()), e.data.size());
    std::string data;
    if (e.rawData) {
      data = *e.rawData;
    } else if (e.method == 8) {
      std::vector<uint8_t> z;
      platform::zip::DeflateBytes(content, 6, z).Ignore();  // test fixtures compress valid bytes
      data.assign(z.begin(), z.end());
    } else {
      data = e.data;
    }
    const uint32_t crc = e.crc.value_or(platform::zip::Crc32(content));
    const uint64_t usize = e.declaredSize.value_or(e.data.size());
    crcs.push_back(crc);
    csizes.push_back(e.compressedSize.value_or(static_cast<uint32_t>(data.size())));
    offsets.push_back(static_cast<uint32_t>(out.size()));
    if (e.skipLocal) continue;
    const uint16_t flags = static_cast<uint16_t>(e.flags | (e.descriptor ? 0x8 : 0));
    const bool zero = e.descriptor && e.localPlaceholders;
    put32(out, 0x04034b50);
    put16(out, e.localVersion.value_or(e.versionNeeded));
    put16(out, e.localFlags.value_or(flags));
    put16(out, e.method);
    put16(out, 0);
    put16(out, 0x21);
    put32(out, zero ? 0 : crc);
    put32(out, zero ? 0 : static_cast<uint32_t>(csizes.back()));
    put32(out, zero ? 0 : static_cast<uint32_t>(e.localDeclaredSize.value_or(usize)));
    put16(out, static_cast<uint32_t>(e.name.size()));
    put16(out, static_cast<uint32_t>(e.localExtra.size()));
    out += e.name;
    out += e.localExtra;
    out += data;
    if (e.descriptor) {
      if (e.descriptorSignature) put32(out, 0x08074b50);
      put32(out, crc);
      if (e.descriptorWidth == 8) {
        put64(out, data.size());
        put64(out, usize);
      } else {
        put32(out, static_cast<uint32_t>(data.size()));
        put32(out, static_cast<uint32_t>(usize));
      }
    }
  }
  out += spec.beforeCentral;
  const uint64_t central = out.size();
  for (size_t i = 0; i < spec.entries.size(); ++i) {
    const ZipEntrySpec& e = spec.entries[i];
    const uint64_t usize = e.declaredSize.value_or(e.data.size());
    put32(out, 0x02014b50);
    put16(out, e.madeBy);
    put16(out, e.versionNeeded);
    put16(out, static_cast<uint16_t>(e.flags | (e.descriptor ? 0x8 : 0)));
    put16(out, e.method);
    put16(out, 0);
    put16(out, 0x21);
    put32(out, crcs[i]);
    put32(out, static_cast<uint32_t>(csizes[i]));
    put32(out, static_cast<uint32_t>(usize));
    put16(out, static_cast<uint32_t>(e.name.size()));
    put16(out, static_cast<uint32_t>(e.centralExtra.size()));
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put32(out, e.externalAttrs);
    put32(out, e.headerOffset.value_or(offsets[i]));
    out += e.name;
    out += e.centralExtra;
  }
  out += spec.centralTrailing;
  const uint64_t cdSize = out.size() - central;
  out += spec.afterCentral;
  const uint64_t count = spec.entries.size();
  if (spec.zip64) {
    const uint64_t end64 = out.size();
    put32(out, 0x06064b50);
    put64(out, 44);
    put16(out, 45);
    put16(out, spec.zip64Version);
    put32(out, 0);
    put32(out, 0);
    put64(out, count);
    put64(out, count);
    put64(out, cdSize);
    put64(out, central);
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, end64);
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, spec.endDisk);
  put16(out, 0);
  put16(out, spec.zip64 ? 0xFFFF : static_cast<uint32_t>(count));
  put16(out, spec.zip64 ? 0xFFFF : static_cast<uint32_t>(count));
  put32(out, spec.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(cdSize));
  put32(out, spec.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(central));
  put16(out, static_cast<uint32_t>(spec.comment.size()));
  out += spec.comment;
  out += spec.trailing;
  return spec.prefix + out;
}

std::vector<ZipEntrySpec> PackageEntries(const PackageSpec& spec) {
  const std::string ns = spec.openXPS ? "http://schemas.openxps.org/oxps/v1.0"
                                      : "http://schemas.microsoft.com/xps/2005/06";
  std::vector<ZipEntrySpec> out;
  out.push_back(Entry("[Content_Types].xml",
                 "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                 "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                 "<Default Extension=\"fdseq\" ContentType=\"application/vnd.ms-package.xps-fixeddocumentsequence+xml\"/>"
                 "<Default Extension=\"fdoc\" ContentType=\"application/vnd.ms-package.xps-fixeddocument+xml\"/>"
                 "<Default Extension=\"fpage\" ContentType=\"application/vnd.ms-package.xps-fixedpage+xml\"/>" +
                     spec.extraTypes + "</Types>"));
  out.push_back(Entry("_rels/.rels", "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                                "<Relationship Id=\"R1\" Type=\"" +
                                    ns + "/fixedrepresentation\" Target=\"/FixedDocumentSequence.fdseq\"/>"
                                         "</Relationships>"));
  out.push_back(Entry("FixedDocumentSequence.fdseq", "<FixedDocumentSequence xmlns=\"" + ns +
                                                    "\"><DocumentReference Source=\"Documents/1/FixedDocument.fdoc\"/>"
                                                    "</FixedDocumentSequence>"));
  std::string doc = "<FixedDocument xmlns=\"" + ns + "\">";
  for (int i = 1; i <= spec.pages; ++i) doc += platform::Sprintf("<PageContent Source=\"Pages/%d.fpage\"/>", i);
  doc += "</FixedDocument>";
  out.push_back(Entry("Documents/1/FixedDocument.fdoc", doc));
  for (int i = 1; i <= spec.pages; ++i)
    out.push_back(Entry(platform::Sprintf("Documents/1/Pages/%d.fpage", i),
                        "<FixedPage xmlns=\"" + ns + "\" Width=\"816\" Height=\"1056\" xml:lang=\"en-US\"/>"));
  for (const auto& [name, data] : spec.extraParts) out.push_back(Entry(name, data));
  return out;
}

std::string ArchiveFromFuzzInput(const uint8_t* data, size_t size) {
  if (size == 0 || (data[0] & 1) == 0) return std::string(reinterpret_cast<const char*>(data), size);
  PackageSpec spec;
  spec.openXPS = (data[0] & 2) != 0;
  spec.pages = 1 + ((data[0] >> 2) & 3);
  auto entries = PackageEntries(spec);
  size_t i = 1;
  while (i < size) {
    const size_t nameLen = data[i++];
    if (i + nameLen + 3 > size) break;
    std::string name(reinterpret_cast<const char*>(data + i), nameLen);
    i += nameLen;
    const size_t dataLen = std::min<size_t>(data[i] | (data[i + 1] << 8), size - i - 3);
    i += 2;
    std::string body(reinterpret_cast<const char*>(data + i), dataLen);
    i += dataLen;
    const uint16_t method = (i < size && (data[i++] & 1) != 0) ? 8 : 0;
    bool replaced = false;
    for (auto& e : entries)
      if (e.name == name) {
        e = Entry(name, body, method);
        replaced = true;
      }
    if (!replaced) entries.push_back(Entry(name, body, method));
  }
  ZipSpec zip;
  zip.entries = std::move(entries);
  return BuildZip(zip);
}

}  // namespace tolvey::testing
