// The keyed store through which decoded resources are found by identifier.
//
// Content refers to resources (colour spaces, fonts, media, draw parameters,
// composite units) by identifier text, and documents do not always spell one
// identifier one way. A resourceIndex answers a lookup by the exact text
// first and then by the identifier's canonical number (see resource_id.h),
// and refuses to guess when two different resources claim one canonical
// number: that number then finds nothing, in this index, for good. The
// ambiguity is decided once, when the second value is stored, so lookups
// never scan.
//
// resourceValue applies the same rule to plain maps keyed by identifier
// text (caches of the reader, maps of the editor and of the exporters).
//
// An index has no lock: it is filled by the thread that decodes its
// resource part and only read afterwards; a reader copied for another thread
// works on copies (clone, cloneResourceIndexPtr).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "varnel/model/resource_id.h"

namespace varnel {

// Hash of identifier texts that accepts views, so lookups do not copy.
struct resourceIDHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

template <class V>
using resourceIDMap = std::unordered_map<std::string, V, resourceIDHash, std::equal_to<>>;
using resourceIDSet = std::unordered_set<std::string, resourceIDHash, std::equal_to<>>;

// Value equality for the ambiguity rule: references (shared_ptr) are equal
// only when they refer to the same record; texts byte for byte; records such
// as MultiMedia by their operator==. Overload for value types whose equality
// differs from operator==.
template <class V>
bool resourceValueEqual(const V& a, const V& b) {
  return a == b;
}

template <class V>
class resourceIndex {
 public:
  // The value for an identifier, or null: the exact text first, then the
  // exact entry of its canonical form, then the canonical entry unless that
  // canonical form is ambiguous. The empty identifier finds nothing.
  const V* get(std::string_view id) const {
    if (id.empty()) return nullptr;
    if (auto it = exact_.find(id); it != exact_.end()) return &it->second;
    const std::string_view canon = canonicalIDView(id);
    if (canon.empty()) return nullptr;
    if (auto it = exact_.find(canon); it != exact_.end()) return &it->second;
    // An ambiguous canonical form never has a canonical entry.
    if (auto it = canonical_.find(canon); it != canonical_.end()) return &it->second;
    return nullptr;
  }

  // Stores a value under its identifier text (replacing an earlier value
  // under the same text) and claims the identifier's canonical form for it;
  // a canonical form claimed by a different value becomes ambiguous and
  // stays so.
  void put(std::string_view id, V value) {
    const std::string_view canon = canonicalIDView(id);
    auto [it, inserted] = exact_.try_emplace(std::string(id), value);
    if (!inserted) it->second = value;
    if (canon.empty()) return;
    if (inserted) keysByCanonical_[std::string(canon)].push_back(it->first);
    if (ambiguous_.count(canon) != 0) return;
    auto c = canonical_.find(canon);
    if (c == canonical_.end()) {
      canonical_.emplace(std::string(canon), std::move(value));
    } else if (!resourceValueEqual(c->second, value)) {
      canonical_.erase(c);
      ambiguous_.emplace(canon);
    } else {
      c->second = std::move(value);
    }
  }

  // Removes every entry whose identifier has the canonical form `canon`,
  // with its canonical entry and its ambiguity mark: how a later resource
  // part overrides earlier ones number by number when parts are merged into
  // a document-wide index. Costs the number of entries removed.
  void eraseCanonical(std::string_view canon) {
    if (canon.empty()) return;
    if (auto k = keysByCanonical_.find(canon); k != keysByCanonical_.end()) {
      for (const std::string& key : k->second) exact_.erase(key);
      keysByCanonical_.erase(k);
    }
    if (auto c = canonical_.find(canon); c != canonical_.end()) canonical_.erase(c);
    if (auto a = ambiguous_.find(canon); a != ambiguous_.end()) ambiguous_.erase(a);
  }

  // An independent copy; values are copied as they are (for references,
  // the copy refers to the same records: see cloneResourceIndexPtr).
  resourceIndex clone() const { return *this; }

  // Rebuilds the index with every value passed through fn (a reference copy,
  // typically); exact and canonical entries of one value map to one result
  // when fn does so.
  template <class Fn>
  resourceIndex mapValues(Fn&& fn) const {
    resourceIndex out;
    out.exact_.reserve(exact_.size());
    for (const auto& [k, v] : exact_) out.exact_.emplace(k, fn(v));
    out.canonical_.reserve(canonical_.size());
    for (const auto& [k, v] : canonical_) out.canonical_.emplace(k, fn(v));
    out.ambiguous_ = ambiguous_;
    out.keysByCanonical_ = keysByCanonical_;
    return out;
  }

  bool empty() const { return exact_.empty(); }
  // Every stored value under the text it was stored with.
  const resourceIDMap<V>& exact() const { return exact_; }
  // The value of each canonical form that exactly one value has claimed.
  const resourceIDMap<V>& canonical() const { return canonical_; }
  // The canonical forms claimed by two different values.
  const resourceIDSet& ambiguous() const { return ambiguous_; }

 private:
  resourceIDMap<V> exact_;
  resourceIDMap<V> canonical_;
  resourceIDSet ambiguous_;
  // The identifier texts in exact_ by canonical form, for eraseCanonical.
  resourceIDMap<std::vector<std::string>> keysByCanonical_;
};

// Lookup in an index that may be absent: an absent index finds nothing.
template <class V>
const V* indexGet(const resourceIndex<V>* index, std::string_view id) {
  return index != nullptr ? index->get(id) : nullptr;
}

// Copy of an index that may be absent: an absent index gives an empty one.
template <class V>
resourceIndex<V> indexClone(const resourceIndex<V>* index) {
  return index != nullptr ? index->clone() : resourceIndex<V>();
}

// One copy per distinct record across every index and cache of one kind that
// a single copy of reader state touches.
template <class T>
using resourceCloneMemo = std::unordered_map<const T*, std::shared_ptr<T>>;

// Copies an index of record references so that every record is copied once:
// a record already in `memo` is replaced by its copy from there, any other is
// copied with `copy` (const T& -> std::shared_ptr<T>) and entered into
// `memo`; a null reference stays null. An absent index gives an empty one.
template <class T, class CopyFn>
resourceIndex<std::shared_ptr<T>> cloneResourceIndexPtr(const resourceIndex<std::shared_ptr<T>>* index,
                                                        resourceCloneMemo<T>& memo, CopyFn&& copy) {
  if (index == nullptr) return {};
  return index->mapValues([&](const std::shared_ptr<T>& v) -> std::shared_ptr<T> {
    if (v == nullptr) return nullptr;
    auto [it, inserted] = memo.try_emplace(v.get());
    if (inserted) it->second = copy(*v);
    return it->second;
  });
}

namespace resource_index_internal {

template <class Map>
auto findKey(const Map& m, std::string_view key) {
  if constexpr (requires { m.find(key); }) {
    return m.find(key);
  } else {
    return m.find(typename Map::key_type(key));
  }
}

}  // namespace resource_index_internal

// Lookup in a plain map keyed by identifier text: the text as passed, then
// its canonical form; failing both, the keys that begin with the digit 0
// are read as identifiers, and a value is found when every such key of the
// same canonical form holds an equal value (none, or two that differ, find
// nothing). A key with blanks around it is found only by its exact text.
template <class Map>
const typename Map::mapped_type* resourceValue(const Map& m, std::string_view id) {
  using resource_index_internal::findKey;
  if (auto it = findKey(m, id); it != m.end()) return &it->second;
  const std::string_view canon = canonicalIDView(id);
  if (canon.empty()) return nullptr;
  if (auto it = findKey(m, canon); it != m.end()) return &it->second;
  const typename Map::mapped_type* found = nullptr;
  for (const auto& [key, value] : m) {
    const std::string_view k(key);
    if (k.empty() || k[0] != '0' || canonicalIDView(k) != canon) continue;
    if (found == nullptr) {
      found = &value;
    } else if (!resourceValueEqual(*found, value)) {
      return nullptr;
    }
  }
  return found;
}

}  // namespace varnel
