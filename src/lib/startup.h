// Pure helpers of the start-up sequence: reading the initial volume from the environment
// and choosing which link opened from outside the program takes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korv_lib {

// The initial volume given as text (the value of VANTU_TEST_VOLUME): the whole text must
// be one floating-point number, read the same way whatever the locale ("0,25" and
// " 0.25" are refused). NaN is refused; infinities and values outside 0 to 1 are given
// back as they are, for the engine to limit. A magnitude too large for a float reads as
// an infinity, one too small as zero.
std::optional<float> parse_test_volume(std::string_view text);

// The path component of an address, in its encoded form ("" when the address has none,
// nothing when the text does not start with a scheme).
std::optional<std::string_view> address_path(std::string_view address);

// The first address whose path begins with "/s/" (case-sensitive, not percent-decoded),
// or nothing.
std::optional<std::string> pick_link(const std::vector<std::string>& addresses);

}  // namespace korv_lib
