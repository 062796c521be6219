// OPC metadata markup (the shared shape of content types and relationships
// parts), relationships, and XML parts parsed under limits.
#include <algorithm>

#include "internal/platform/format.h"
#include "internal/platform/strings.h"
#include "tolvey/base/uri.h"
#include "tolvey/markup/compat.h"
#include "tolvey/markup/input.h"
#include "tolvey/markup/values.h"
#include "tolvey/package/internal.h"
#include "tolvey/package/opc.h"

namespace tolvey {

using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool whiteOnly(std::string_view s) {
  for (char c : s)
    if (!isSpace(c)) return false;
  return true;
}
std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// ---- metadata markup ----

Result<std::map<std::string, std::string>> opcMetadataAttributes(const xmlElement& e, const std::string& ns) {
  if (e.Name.Space != ns) return Errorf("%w: unexpected OPC namespace %q", ErrUnsupportedFeature(), e.Name.Space);
  std::map<std::string, std::string> plain;
  for (const xmlAttr& a : e.Attr) {
    if (a.Name.Space == kXMLNSNamespaceURI) continue;
    if (!a.Name.Space.empty()) return Errorf("%w: namespaced OPC attribute %q", ErrUnsupportedFeature(), a.Name.Local);
    if (a.Name.Local == "xmlns") continue;
    plain[std::string(a.Name.Local)] = std::string(a.Value);
  }
  return plain;
}

Error opcAttributes(const std::map<std::string, std::string>& plain, std::initializer_list<std::string_view> allowed) {
  for (const auto& [name, value] : plain)
    if (std::find(allowed.begin(), allowed.end(), name) == allowed.end())
      return Errorf("%w: unexpected OPC attribute %q", ErrInvalidDocument(), name);
  return {};
}

Error opcMetadataElements(const xmlElement& root, const std::string& ns, std::string_view rootName,
                          const opcMetadataVisitor& visitor) {
  if (root.Name.Space != ns || root.Name.Local != rootName) return Errorf("%w: invalid OPC XML root", ErrInvalidDocument());
  VARNEL_ASSIGN_OR_RETURN(auto rootAttrs, opcMetadataAttributes(root, ns));
  if (!rootAttrs.empty() || !whiteOnly(root.Text)) return Errorf("%w: attributes on OPC XML root", ErrInvalidDocument());
  for (const xmlElement* child : root.Children) {
    if (ns != kRelationshipsNamespace && !whiteOnly(child->Text))
      return Errorf("%w: unexpected OPC XML text", ErrInvalidDocument());
    VARNEL_ASSIGN_OR_RETURN(auto plain, opcMetadataAttributes(*child, ns));
    if (!child->Children.empty()) return Errorf("%w: nested OPC metadata content", ErrInvalidDocument());
    VARNEL_RETURN_IF_ERROR(visitor(child->Name, child->Attr, plain));
  }
  return {};
}

Error opcMetadataContext(const platform::Context& ctx, std::string_view data, const std::string& ns,
                         std::string_view root, const Limits& limits, const opcMetadataVisitor& visitor) {
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  VARNEL_ASSIGN_OR_RETURN(
      xmlElementRef tree,
      decodeXMLVisit(data, [&ctx](const xmlToken&, const xmlElement*) { return ctx.Err(); }, limits));
  VARNEL_ASSIGN_OR_RETURN(xmlElementRef processed, preprocessXMLContext(tree, {ns}, ctx));
  return opcMetadataElements(*processed, ns, root, visitor);
}

// ---- relationships ----

Result<Relationship> parseRelationship(std::string_view source, const xmlName& name,
                                       const std::map<std::string, std::string>& plain,
                                       std::vector<std::string>* seenIDs) {
  if (name.Space != kRelationshipsNamespace || name.Local != "Relationship")
    return Errorf("%w: unexpected relationship element %q", ErrInvalidDocument(), name.Local);
  VARNEL_RETURN_IF_ERROR(opcAttributes(plain, {"Id", "Type", "Target", "TargetMode"}));
  auto get = [&plain](const char* k, bool* present = nullptr) -> std::string {
    auto it = plain.find(k);
    if (present) *present = it != plain.end();
    return it == plain.end() ? std::string() : it->second;
  };
  Relationship r;
  r.ID = std::string(trimSpace(get("Id")));
  if (!xmlNCName(r.ID) || std::find(seenIDs->begin(), seenIDs->end(), r.ID) != seenIDs->end())
    return Errorf("%w: invalid or duplicate relationship ID %q", ErrInvalidDocument(), r.ID);
  seenIDs->push_back(r.ID);
  r.Type = get("Type");
  auto type = opcURI(r.Type);
  if (!type.ok() || type->Scheme.empty())
    return Errorf("%w: relationship type must be an absolute URI", ErrInvalidDocument());
  bool hasMode = false;
  r.TargetMode = get("TargetMode", &hasMode);
  if (!hasMode) r.TargetMode = "Internal";
  r.Target = get("Target");
  if (r.Target.empty()) return Errorf("%w: empty relationship target", ErrInvalidDocument());
  if (r.TargetMode == "External") {
    if (auto u = opcURI(r.Target); !u.ok())
      return Errorf("%w: relationship %q: %w", ErrInvalidDocument(), r.ID, u.error());
  } else if (r.TargetMode == "Internal") {
    auto target = resolvePart(source, r.Target);
    if (!target.ok()) return Errorf("%w: relationship %q: %w", ErrInvalidDocument(), r.ID, target.error());
    if (opcRelationshipName(*target))
      return Errorf("%w: relationship targets a relationships part", ErrInvalidDocument());
  } else {
    return Errorf("%w: invalid TargetMode %q", ErrInvalidDocument(), r.TargetMode);
  }
  return r;
}

Result<std::vector<Relationship>> packageReader::relationshipsContext(const platform::Context& ctx,
                                                                      std::string_view source) const {
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  std::string src = "/";
  if (source != "/") {
    VARNEL_ASSIGN_OR_RETURN(src, opcPartName(source));
    if (opcRelationshipName(src))
      return Errorf("%w: relationships cannot originate from a relationships part", ErrInvalidDocument());
  }
  if (relation) {
    std::vector<Relationship> list;
    VARNEL_ASSIGN_OR_RETURN(bool handled, relation(src, &list));
    if (handled) return list;
  }
  if (src != "/") {
    const std::string key = partKey(src);
    if (!hasPart(key)) {
      if (missing) missing(key);
      return Errorf("%w: part %q: %w", ErrPartNotFound(), key, Error::New("file does not exist"));
    }
    if (warning) {
    auto typed = contentType(src);
    if (!typed.ok()) return typed.error();
  }
  }
  const std::string relsName = relationshipsPartName(src);
  const std::string relsKey = partKey(relsName);
  if (!hasPart(relsKey)) {
    if (missing) missing(relsKey);
    return std::vector<Relationship>{};
  }
  return readRelationshipsContext(ctx, src, relsName);
}

Result<std::vector<Relationship>> packageReader::readRelationshipsContext(const platform::Context& ctx,
                                                                          const std::string& source,
                                                                          const std::string& relsName) const {
  if (warning) {
    auto typed = contentType(relsName);
    if (!typed.ok()) return typed.error();
  }
  VARNEL_ASSIGN_OR_RETURN(auto bytes,
                          readItemsContext(ctx, partKey(relsName), std::min(limits.MaxMetadataBytes, limits.MaxPartBytes)));
  std::vector<Relationship> out;
  std::vector<std::string> seen;
  Error e = opcMetadataContext(
      ctx, xmlBytes(bytes), kRelationshipsNamespace, "Relationships", limits,
      [&](const xmlName& name, std::span<const xmlAttr>, const std::map<std::string, std::string>& plain) -> Error {
        VARNEL_RETURN_IF_ERROR(ctx.Err());
        VARNEL_ASSIGN_OR_RETURN(Relationship r, parseRelationship(source, name, plain, &seen));
        out.push_back(std::move(r));
        return {};
      });
  if (e) return Errorf("relationship part %q: %w", relsName, e);
  return out;
}

// ---- XML parts ----

Result<xmlElementRef> packageReader::readXMLPart(std::string_view name, const platform::Context& ctx) const {
  return readXMLPartLimits(name, ctx, nullptr, limits);
}

Result<xmlElementRef> packageReader::readXMLPartLimits(std::string_view name, const platform::Context& ctx,
                                                       const xmlSpanVisitor& visitor, const Limits& given) const {
  VARNEL_ASSIGN_OR_RETURN(CanonicalKey k, resolveCanonicalKey(name));
  auto nameIt = tables->names.find(k.key);
  const std::string reported = nameIt != tables->names.end() ? nameIt->second : k.name;
  if (!visitor && !beforeRead && given.MaxPartBytes > 0 && given.MaxPackageBytes > 0 && given.MaxXMLDepth > 0 &&
      given.MaxXMLNodes > 0) {
    int64_t allow = std::min({limits.MaxPartBytes, given.MaxPartBytes, given.MaxPackageBytes, limits.MaxPackageBytes});
    if (opcRelationshipName(reported)) allow = std::min(allow, limits.MaxMetadataBytes);
    if (auto it = tables->data.find(k.key); it != tables->data.end()) {
      if (static_cast<int64_t>(it->second.size()) > allow)
        return NewPartError(reported, "", Errorf("%w: part stream bytes", ErrResourceLimitExceeded()));
      return decodeXMLContext(xmlBytes(it->second), ctx, given);
    }
    auto size = partSize(k.key);
    auto entries = tables->parts.find(k.key);
    if (size.ok() && *size <= (uint64_t{8} << 20) && *size <= static_cast<uint64_t>(allow) &&
        entries != tables->parts.end() && entries->second.size() == 1) {
      VARNEL_ASSIGN_OR_RETURN(auto buf, readEntryPooledFor(k.key, *entries->second[0], static_cast<uint64_t>(allow)));
      auto tree = decodeXMLContext(xmlBytes(*buf), ctx, given);  // the tree keeps its own copy of the text
      releaseReadBuffer(std::move(buf));
      return tree;
    }
  }
  VARNEL_ASSIGN_OR_RETURN(auto stream, openPartStream(ctx, k.key, given.MaxPartBytes));
  auto tree = decodeXMLInput(stream.get(), ctx, visitor, true, given);
  Error closeErr = stream->Close();
  if (!tree.ok()) return tree.error();
  if (closeErr) return closeErr;
  return tree;
}

}  // namespace tolvey
