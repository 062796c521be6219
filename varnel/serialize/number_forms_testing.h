// Reference forms of the writer's compact numbers (ofd_numbers.h), written
// plainly with the general number reader and printer: the oracle the fast
// forms are compared against in tests and fuzzing. Same texts as the
// append forms, returned as strings.
#pragma once

#include <string>
#include <string_view>

namespace varnel::testing {

std::string ofdCompactNumber(double v);
std::string ofdCompactList(std::string_view text);
std::string ofdCompactCTM(std::string_view text, bool omitIdentity);
std::string ofdCompactDelta(std::string_view text);

}  // namespace varnel::testing
