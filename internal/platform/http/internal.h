// Small text helpers shared by the server and the client.
#pragma once

#include <string>
#include <string_view>

namespace platform::http::internal {

// ASCII case-insensitive comparison.
bool EqualFold(std::string_view a, std::string_view b);
// True when the comma-separated header value holds `token` (any case).
bool HasToken(std::string_view value, std::string_view token);
// "content-type" -> "Content-Type", as Go writes header names.
std::string CanonicalHeaderKey(std::string_view key);
// The reason phrase of a status code ("" when unknown).
std::string StatusText(int code);

}  // namespace platform::http::internal
