#include "tolvey/markup/tree.h"

#include <algorithm>
#include <cstring>

namespace tolvey {

namespace {

constexpr size_t kMinChunk = 4096;
constexpr size_t kMaxChunk = size_t{4} << 20;
// Tables up to this size are searched linearly: faster than hashing for the
// handful of bindings real documents carry.
constexpr uint32_t kLinearBindings = 8;

size_t hashPrefix(std::string_view s) { return std::hash<std::string_view>{}(s); }

}  // namespace

// ---- arena ----

xmlArena::xmlArena(size_t sizeHint) { next_ = std::clamp(sizeHint, kMinChunk, kMaxChunk); }

xmlArena::~xmlArena() = default;

void* xmlArena::Allocate(size_t bytes, size_t align) {
  uintptr_t p = reinterpret_cast<uintptr_t>(cur_);
  size_t pad = (align - (p & (align - 1))) & (align - 1);
  if (cur_ == nullptr || pad + bytes > left_) {
    const size_t want = bytes + align;
    size_t size = next_;
    if (want > size) size = want;
    Chunk c;
    c.data = std::make_unique_for_overwrite<char[]>(size);
    c.size = size;
    cur_ = c.data.get();
    left_ = size;
    bytes_ += static_cast<int64_t>(size);
    chunks_.push_back(std::move(c));
    if (size == next_) next_ = std::min(next_ * 2, kMaxChunk);
    p = reinterpret_cast<uintptr_t>(cur_);
    pad = (align - (p & (align - 1))) & (align - 1);
  }
  char* out = cur_ + pad;
  cur_ = out + bytes;
  left_ -= pad + bytes;
  return out;
}

std::string_view xmlArena::Copy(std::string_view s) {
  if (s.empty()) return {};
  char* p = static_cast<char*>(Allocate(s.size(), 1));
  std::memcpy(p, s.data(), s.size());
  return {p, s.size()};
}

std::string_view xmlArena::Adopt(std::string&& s) {
  auto owned = std::make_unique<std::string>(std::move(s));
  bytes_ += static_cast<int64_t>(owned->capacity());
  std::string_view v = *owned;
  adopted_.push_back(std::move(owned));
  return v;
}

void xmlArena::Keep(std::shared_ptr<const void> other) {
  if (other) kept_.push_back(std::move(other));
}

// ---- namespace tables ----

namespace {

void indexInsert(uint32_t* index, uint32_t mask, const xmlNamespaces::Binding* entries, uint32_t entry) {
  size_t h = hashPrefix(entries[entry].Prefix) & mask;
  while (index[h] != 0) h = (h + 1) & mask;
  index[h] = entry + 1;
}

}  // namespace

xmlNamespaces* xmlArena::NewNamespaces(const xmlNamespaces* parent, size_t capacity) {
  xmlNamespaces* ns = New<xmlNamespaces>();
  const uint32_t from = parent ? parent->size_ : 0;
  const size_t cap = std::max<size_t>({capacity, from, 1});
  ns->entries_ = NewArray<xmlNamespaces::Binding>(cap).data();
  ns->cap_ = static_cast<uint32_t>(cap);
  if (from > 0) std::copy(parent->entries_, parent->entries_ + from, ns->entries_);
  ns->size_ = from;
  if (cap > kLinearBindings) {
    size_t slots = 16;
    while (slots < cap * 2) slots *= 2;
    ns->index_ = NewArray<uint32_t>(slots).data();
    ns->indexMask_ = static_cast<uint32_t>(slots - 1);
    for (uint32_t i = 0; i < from; ++i) indexInsert(ns->index_, ns->indexMask_, ns->entries_, i);
  }
  return ns;
}

bool xmlArena::Bind(xmlNamespaces* ns, std::string_view prefix, std::string_view uri) {
  if (const std::string_view* found = ns->Lookup(prefix); found != nullptr) {
    // Lookup hands out a pointer into entries_, which this table owns.
    const_cast<std::string_view*>(found)[0] = uri;
    return false;
  }
  if (ns->size_ == ns->cap_) {
    // Grow: a fresh table with twice the room (the old storage stays in the arena).
    xmlNamespaces* bigger = NewNamespaces(ns, size_t{ns->cap_} * 2);
    *ns = *bigger;
  }
  ns->entries_[ns->size_] = {prefix, uri};
  if (ns->index_ != nullptr) indexInsert(ns->index_, ns->indexMask_, ns->entries_, ns->size_);
  ++ns->size_;
  return true;
}

const std::string_view* xmlNamespaces::Lookup(std::string_view prefix) const {
  if (index_ == nullptr) {
    for (uint32_t i = 0; i < size_; ++i)
      if (entries_[i].Prefix == prefix) return &entries_[i].URI;
    return nullptr;
  }
  size_t h = hashPrefix(prefix) & indexMask_;
  for (;;) {
    const uint32_t slot = index_[h];
    if (slot == 0) return nullptr;
    if (entries_[slot - 1].Prefix == prefix) return &entries_[slot - 1].URI;
    h = (h + 1) & indexMask_;
  }
}

bool xmlNamespaces::SameBindings(const xmlNamespaces& other) const {
  if (size_ != other.size_) return false;
  for (uint32_t i = 0; i < size_; ++i) {
    const std::string_view* u = other.Lookup(entries_[i].Prefix);
    if (u == nullptr || *u != entries_[i].URI) return false;
  }
  return true;
}

// ---- elements ----

const xmlAttr* xmlElement::FindAttr(std::string_view space, std::string_view local) const {
  for (const xmlAttr& a : Attr)
    if (a.Name.Local == local && a.Name.Space == space) return &a;
  return nullptr;
}

}  // namespace tolvey
