#include "varnel/save/references.h"

#include "varnel/model/resource_id.h"

namespace varnel {

std::string canonicalOrRaw(std::string_view id) {
  std::string c = editorResourceID(id);
  if (!c.empty()) return c;
  return std::string(id);
}

namespace {

constexpr std::string_view kReferenceAttrs[] = {"Font",     "RefId",      "PageID",     "PageRef",
                                                "Relative", "DrawParam",  "ImageMask",  "Thumbnail",
                                                "ColorSpace", "ResourceID", "TemplateID", "Substitution"};

bool isReferenceAttr(std::string_view name) {
  for (std::string_view a : kReferenceAttrs) {
    if (a == name) return true;
  }
  return false;
}

}  // namespace

void editorReferenceCollector::add(std::string_view value) {
  // Identifier lists are separated by white space; anything else that is
  // not printable cannot be accounted for.
  size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t' || value[i] == '\n' || value[i] == '\r')) ++i;
    size_t j = i;
    while (j < value.size() && value[j] != ' ' && value[j] != '\t' && value[j] != '\n' && value[j] != '\r') {
      if (static_cast<unsigned char>(value[j]) < 0x20) safe = false;
      ++j;
    }
    if (j > i) ids.insert(canonicalOrRaw(value.substr(i, j - i)));
    i = j;
  }
}

bool editorReferenceCollector::accept(const platform::xml::Token& tok) {
  switch (tok.kind) {
    case platform::xml::Kind::kStartElement: {
      seen = true;
      const std::string_view local = tok.name.local;
      stack.emplace_back(local);
      for (const platform::xml::Attr& a : tok.attr) {
        if (!a.name.space.empty()) continue;
        if (isReferenceAttr(a.name.local)) add(a.value);
      }
      capturing_ = local == "Thumbnail" || local == "Substitution";
      text_.clear();
      return true;
    }
    case platform::xml::Kind::kEndElement:
      if (stack.empty()) {
        safe = false;
        return false;
      }
      if (capturing_) {
        add(text_);
        capturing_ = false;
      }
      stack.pop_back();
      return true;
    case platform::xml::Kind::kCharData:
      if (capturing_) text_.append(tok.data);
      return true;
    default:
      return true;
  }
}

}  // namespace varnel
