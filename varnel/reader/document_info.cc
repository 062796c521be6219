// Document information, attachments and custom tags.

#include <algorithm>

#include "internal/platform/format.h"
#include "internal/platform/io.h"
#include "internal/platform/strings.h"
#include "varnel/reader/reader.h"

namespace varnel {

using platform::Error;
using platform::Result;
namespace zip = platform::zip;

namespace {

// A stream that tests its context before every read; closing closes the
// wrapped stream.
class contextStream final : public zip::ReadCloser {
 public:
  contextStream(platform::Context ctx, std::unique_ptr<zip::ReadCloser> inner)
      : ctx_(std::move(ctx)), inner_(std::move(inner)) {}
  Result<size_t> Read(std::span<uint8_t> buf) override {
    if (Error e = ctx_.Err()) return e;
    return inner_->Read(buf);
  }
  Error Close() override { return inner_->Close(); }

 private:
  platform::Context ctx_;
  std::unique_ptr<zip::ReadCloser> inner_;
};

}  // namespace

Result<DocInfo> Reader::DocInfo() const {
  if (!ofd || documentIndex < 0 || documentIndex >= static_cast<int64_t>(ofd->DocBody.size()))
    return Error::New("no docbody found");
  // A value copy: the keyword and custom-data lists are the caller's own.
  return ofd->DocBody[static_cast<size_t>(documentIndex)].DocInfo;
}

Result<DocBody> Reader::docBodyAt(int64_t index) const {
  if (!ofd || index < 0 || index >= static_cast<int64_t>(ofd->DocBody.size())) return Error::New("no docbody found");
  return ofd->DocBody[static_cast<size_t>(index)];
}

std::vector<std::string> Reader::packagePartNames() const {
  std::vector<std::string> out;
  if (fileNames) out.assign(fileNames->begin(), fileNames->end());
  for (const auto& [name, bytes] : files) {
    if (!fileNames || !fileNames->contains(name)) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

Result<const std::vector<Attachment>*> Reader::sharedAttachmentsContext(const platform::Context& ctx) {
  auto d = docStructureContext(ctx);
  if (!d.ok()) return d.error();
  const std::shared_ptr<Document> keep = *d;
  varnel::Attachments& list = keep->Attachments;
  // An inline list takes precedence over a list part.
  if (list.Attachment.empty() && !list.listRead && !platform::TrimSpace(list.Path).empty()) {
    varnel::Attachments part;
    auto partPath = readDocumentPartContext(ctx, list.Path, part);
    if (!partPath.ok()) return partPath.error();
    for (Attachment& a : part.Attachment) {
      if (Error e = ctx.Err()) return e;
      const std::string loc = resolveResourcePath(*partPath, "", a.FileLoc);
      if (!loc.empty()) a.FileLoc = "/" + loc;
    }
    if (Error e = ctx.Err()) return e;
    list.Attachment = std::move(part.Attachment);
    list.listRead = true;
  }
  return &list.Attachment;
}

Result<std::vector<Attachment>> Reader::attachmentsContext(const platform::Context& ctx) {
  auto shared = sharedAttachmentsContext(ctx);
  if (!shared.ok()) return shared.error();
  std::vector<Attachment> out;
  out.reserve((*shared)->size());
  for (const Attachment& a : **shared) {
    if (Error e = ctx.Err()) return e;
    out.push_back(a);
  }
  if (Error e = ctx.Err()) return e;
  return out;
}

Result<std::vector<Attachment>> Reader::Attachments() { return attachmentsContext(platform::Context()); }

Result<std::unique_ptr<zip::ReadCloser>> Reader::OpenAttachmentContext(const platform::Context& ctx,
                                                                       std::string_view id) {
  auto list = sharedAttachmentsContext(ctx);
  if (!list.ok()) return list.error();
  for (const Attachment& a : **list) {
    if (Error e = ctx.Err()) return e;
    if (a.ID != id) continue;
    auto s = openFile(ResPath(a.FileLoc));
    if (!s.ok()) return s.error();
    if (Error e = ctx.Err()) {
      platform::CloseAfterReading(**s);
      return e;
    }
    return std::unique_ptr<zip::ReadCloser>(std::make_unique<contextStream>(ctx, std::move(s).value()));
  }
  if (Error e = ctx.Err()) return e;
  return platform::Errorf("attachment not found: %s", id);
}

Result<std::vector<uint8_t>> Reader::AttachmentDataContext(const platform::Context& ctx, std::string_view id) {
  auto s = OpenAttachmentContext(ctx, id);
  if (!s.ok()) return s.error();
  auto all = platform::ReadAll(**s);
  platform::CloseAfterReading(**s);
  if (!all.ok()) return all.error();
  if (Error e = ctx.Err()) return e;
  return std::move(all).value();
}

Result<std::optional<std::vector<CustomTag>>> Reader::CustomTagsContext(const platform::Context& ctx) {
  auto d = docStructureContext(ctx);
  if (!d.ok()) return d.error();
  const std::shared_ptr<Document> keep = *d;
  varnel::CustomTags& tags = keep->CustomTags;
  if (!platform::TrimSpace(tags.Path).empty() && tags.CustomTag.empty() && !tags.listRead) {
    varnel::CustomTags part;
    auto partPath = readDocumentPartContext(ctx, tags.Path, part);
    if (!partPath.ok()) return partPath.error();
    for (CustomTag& t : part.CustomTag) {
      if (Error e = ctx.Err()) return e;
      if (!t.SchemaLoc.empty()) t.SchemaLoc = resourceLocation(*partPath, "", t.SchemaLoc);
      if (!t.FileLoc.empty()) t.FileLoc = resourceLocation(*partPath, "", t.FileLoc);
    }
    if (Error e = ctx.Err()) return e;
    tags.CustomTag = std::move(part.CustomTag);
    tags.listRead = true;
  }
  if (tags.CustomTag.empty() && !tags.listRead) return std::optional<std::vector<CustomTag>>();
  return std::optional<std::vector<CustomTag>>(tags.CustomTag);
}

}  // namespace varnel
