// Text helpers with Go's semantics (Unicode white space, simple case folding),
// since the system's rules are stated in those terms.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Trims leading and trailing Unicode white space.
std::string_view TrimSpace(std::string_view s);
// Case-insensitive comparison under Unicode simple case folding.
bool EqualFold(std::string_view a, std::string_view b);
// Case-insensitive comparison of ASCII letters only (protocol tokens, names).
bool AsciiEqualFold(std::string_view a, std::string_view b);
// Unicode lower case (rune by rune); invalid bytes are kept.
std::string ToLower(std::string_view s);

// Decodes one UTF-8 rune at s[i]: an invalid sequence (an overlong form, a
// surrogate, a value above U+10FFFF, a cut or stray byte) gives U+FFFD,
// width 1. An encoded U+FFFD has width 3.
std::pair<char32_t, size_t> DecodeRuneAt(std::string_view s, size_t i);
// Whether the whole text is valid UTF-8 by DecodeRuneAt's rules. The one
// validity check of the system.
bool ValidUTF8(std::string_view s);
void AppendRune(std::string& out, char32_t r);

}  // namespace platform
