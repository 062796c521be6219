// Test support: building small CFF programs from their parts, with every
// offset in the DICTs settled.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/font/cff/cff_data.h"

namespace font::testing {

struct CFFFontDict {
  cffDict dict;  // without Private, unless fixedPrivate
  cffDict priv;  // without Subrs
  std::vector<std::vector<uint8_t>> subrs;
  bool fixedPrivate = false;  // keep dict's own Private operands
};

struct CFFSpec {
  std::vector<uint8_t> header = {1, 0, 4, 1};
  std::vector<std::string> names = {"Test"};
  cffDict top;  // operators other than the offsets written here
  std::vector<std::string> strings;
  std::vector<std::vector<uint8_t>> gsubrs;
  std::vector<std::vector<uint8_t>> charstrings;
  std::optional<std::vector<uint8_t>> charset;   // written and pointed at by key 15
  std::optional<std::vector<uint8_t>> encoding;  // written and pointed at by key 16
  // Name-keyed: the Private DICT and its local subroutines.
  std::optional<cffDict> priv;
  std::vector<std::vector<uint8_t>> subrs;
  // CID-keyed (with top[1230] set): the Font DICTs and the FDSelect bytes.
  std::vector<CFFFontDict> fds;
  std::optional<std::vector<uint8_t>> fdselect;
};

std::vector<uint8_t> BuildCFF(const CFFSpec& spec);

// A charset in format 0 for glyphs 1 onwards.
std::vector<uint8_t> Charset0(const std::vector<uint16_t>& ids);
// Type 2 charstring bytes from numbers and operators: numbers are doubles,
// operators are given as Op(code).
struct T2 {
  std::vector<uint8_t> bytes;
  T2& n(double v);
  T2& op(int code);  // 1200 + x for escaped operators
  T2& raw(std::initializer_list<uint8_t> b);
  std::vector<uint8_t> done() const { return bytes; }
};

}  // namespace font::testing
