#include "internal/base/font/cff/cff_testing.h"

#include <cassert>

namespace font::testing {

namespace {

std::vector<uint8_t> Index(const std::vector<std::vector<uint8_t>>& items) {
  auto r = encodeCFFIndexChecked(items);
  assert(r.ok());
  return std::move(r).value();
}

std::vector<uint8_t> StringsIndex(const std::vector<std::string>& s) {
  std::vector<std::vector<uint8_t>> items;
  for (const auto& x : s) items.emplace_back(x.begin(), x.end());
  return Index(items);
}

// A Private DICT whose Subrs, when there are subroutines, points just past it.
std::vector<uint8_t> EncodePrivate(cffDict priv, bool subrs) {
  if (!subrs) return encodeCFFDict(priv);
  priv[19] = {0};
  for (int i = 0; i < 8; ++i) {
    auto b = encodeCFFDict(priv);
    if (priv[19][0] == static_cast<double>(b.size())) return b;
    priv[19] = {static_cast<double>(b.size())};
  }
  return encodeCFFDict(priv);
}

void Append(std::vector<uint8_t>& out, const std::vector<uint8_t>& b) { out.insert(out.end(), b.begin(), b.end()); }

}  // namespace

std::vector<uint8_t> BuildCFF(const CFFSpec& spec) {
  cffDict top = spec.top;
  const bool cid = !spec.fds.empty();
  std::vector<std::vector<uint8_t>> nameItems;
  for (const auto& n : spec.names) nameItems.emplace_back(n.begin(), n.end());
  const auto nameIndex = Index(nameItems);
  const auto stringIndex = StringsIndex(spec.strings);
  const auto gsubrIndex = Index(spec.gsubrs);
  const auto charstrings = Index(spec.charstrings);
  std::vector<std::vector<uint8_t>> privates, subrIndexes;
  if (cid) {
    for (const auto& fd : spec.fds) {
      privates.push_back(EncodePrivate(fd.priv, !fd.subrs.empty()));
      subrIndexes.push_back(fd.subrs.empty() ? std::vector<uint8_t>{} : Index(fd.subrs));
    }
  } else if (spec.priv) {
    privates.push_back(EncodePrivate(*spec.priv, !spec.subrs.empty()));
    subrIndexes.push_back(spec.subrs.empty() ? std::vector<uint8_t>{} : Index(spec.subrs));
  }
  std::vector<cffDict> fds;
  for (const auto& fd : spec.fds) fds.push_back(fd.dict);
  std::vector<uint8_t> out;
  for (int round = 0; round < 16; ++round) {
    const auto topIndex = Index({encodeCFFDict(top)});
    std::vector<std::vector<uint8_t>> fdItems;
    for (const auto& fd : fds) fdItems.push_back(encodeCFFDict(fd));
    const auto fdIndex = cid ? Index(fdItems) : std::vector<uint8_t>{};
    size_t at = spec.header.size() + nameIndex.size() + topIndex.size() + stringIndex.size() + gsubrIndex.size();
    cffDict next = top;
    if (spec.charset) {
      next[15] = {static_cast<double>(at)};
      at += spec.charset->size();
    }
    if (spec.encoding) {
      next[16] = {static_cast<double>(at)};
      at += spec.encoding->size();
    }
    if (spec.fdselect) {
      next[1237] = {static_cast<double>(at)};
      at += spec.fdselect->size();
    }
    next[17] = {static_cast<double>(at)};
    at += charstrings.size();
    std::vector<cffDict> nextFds = fds;
    if (cid) {
      next[1236] = {static_cast<double>(at)};
      at += fdIndex.size();
      for (size_t i = 0; i < privates.size(); ++i) {
        if (!spec.fds[i].fixedPrivate) {
          nextFds[i][18] = {static_cast<double>(privates[i].size()), static_cast<double>(at)};
        }
        at += privates[i].size() + subrIndexes[i].size();
      }
    } else if (!privates.empty()) {
      next[18] = {static_cast<double>(privates[0].size()), static_cast<double>(at)};
    }
    if (next == top && nextFds == fds) {
      out = spec.header;
      Append(out, nameIndex);
      Append(out, topIndex);
      Append(out, stringIndex);
      Append(out, gsubrIndex);
      if (spec.charset) Append(out, *spec.charset);
      if (spec.encoding) Append(out, *spec.encoding);
      if (spec.fdselect) Append(out, *spec.fdselect);
      Append(out, charstrings);
      if (cid) Append(out, fdIndex);
      for (size_t i = 0; i < privates.size(); ++i) {
        Append(out, privates[i]);
        Append(out, subrIndexes[i]);
      }
      return out;
    }
    top = std::move(next);
    fds = std::move(nextFds);
  }
  assert(false && "CFF test layout did not settle");
  return out;
}

std::vector<uint8_t> Charset0(const std::vector<uint16_t>& ids) {
  std::vector<uint8_t> out{0};
  for (uint16_t id : ids) AppendU16(out, id);
  return out;
}

T2& T2::n(double v) {
  auto err = encodeType2Number(bytes, v);
  assert(!err);
  err.Ignore();
  return *this;
}

T2& T2::op(int code) {
  if (code >= 1200) {
    bytes.push_back(12);
    bytes.push_back(static_cast<uint8_t>(code - 1200));
  } else {
    bytes.push_back(static_cast<uint8_t>(code));
  }
  return *this;
}

T2& T2::raw(std::initializer_list<uint8_t> b) {
  bytes.insert(bytes.end(), b.begin(), b.end());
  return *this;
}

}  // namespace font::testing
