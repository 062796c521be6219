// The compact number forms appended straight into the writer's attribute
// values: the same texts as ofdCompactNumber, ofdCompactList,
// ofdCompactCTM and ofdCompactDelta (compact.h), built without
// allocating, since every object of a page passes through them.
#pragma once

#include <string>
#include <string_view>

namespace varnel {

// ofdCompactNumber(v) appended to dst.
void appendCompactNumber(std::string& dst, double v);
// ofdCompactList(text) appended to dst.
void appendCompactList(std::string& dst, std::string_view text);
// ofdCompactCTM(text, omitIdentity) appended to dst.
void appendCompactCTM(std::string& dst, std::string_view text, bool omitIdentity);
// ofdCompactDelta(text) appended to dst; `scratch` is working storage the
// caller keeps between calls.
void appendCompactDelta(std::string& dst, std::string_view text, std::string& scratch);

}  // namespace varnel
