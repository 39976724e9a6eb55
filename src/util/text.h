// Text helpers shared across the program: decoding bytes for display, trimming, case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace util {

// Whether the bytes are valid UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_utf8(std::string_view bytes);

// UTF-8 text from arbitrary bytes: every maximal invalid subpart becomes one U+FFFD
// (the Unicode "substitution of maximal subparts" practice). Valid input comes back unchanged.
std::string utf8_lossy(std::string_view bytes);

// UTF-8 text from ISO 8859-1 bytes (each byte is the code point of the same value).
std::string latin1_to_utf8(std::string_view bytes);

// Unicode White_Space property.
bool is_white_space(char32_t c);

// Removes leading and trailing Unicode White_Space from UTF-8 text. Invalid bytes count
// as non-space.
std::string_view trim(std::string_view text);

// Lower-cases A to Z only, as the program does for comparisons of names and extensions.
std::string ascii_lower(std::string_view text);

// Decodes one code point at `pos` of valid-or-not UTF-8; on an invalid sequence returns
// U+FFFD and advances by the length of the maximal invalid subpart (at least 1).
char32_t next_code_point(std::string_view text, size_t& pos);

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t c);

// FNV-1a 64-bit hash and its 16-digit lower-case hexadecimal form.
uint64_t fnv1a64(std::string_view bytes);
std::string fnv1a64_hex(std::string_view bytes);

// An operating-system error as the program writes it: "{description} (os error {n})",
// the description in the C locale's words whatever the process locale.
std::string os_error(int err);

// While alive, the calling thread uses the C locale (messages and numbers of the C library
// and of libraries that translate through it), so texts the program shows or reads stay
// the same under any user locale. For library calls such as gai_strerror.
class CLocaleScope {
 public:
  CLocaleScope();
  ~CLocaleScope();
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

 private:
  void* previous_;
};

}  // namespace util
