/*
 * Decodes and checks UTF-8, and holds small helpers for trimming, hashing and system messages. One
 * strict decoder, utf8_sequence(), serves the validity check, the lossy conversion and
 * next_code_point(), which trim() uses in turn, so they agree on what is invalid and how far to
 * skip. The message helpers share one C locale object, created on first use and not freed.
 */
#include "util/text.h"

#include <clocale>
#include <cstring>
#include <locale.h>

namespace util {

namespace {

// Length of the valid sequence starting at text[pos], or 0 with `bad` set to the length
// of the maximal invalid subpart.
size_t utf8_sequence(std::string_view text, size_t pos, char32_t& cp, size_t& bad) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char c = b(pos);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  size_t need;
  // Bounds for the second byte alone. Narrowing them after four of the lead bytes rejects overlong
  // forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4) as early as that byte.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  size_t i = 1;
  for (; i <= need; ++i) {
    if (pos + i >= text.size()) break;
    unsigned char t = b(pos + i);
    unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
    if (t < l || t > h) break;
    // For E2 82 AC the value goes from 0x2 to 0x82 and then to 0x20AC.
    cp = (cp << 6) | (t & 0x3F);
  }
  if (i <= need) {
    // Counts the lead and the bytes that still fitted, not the one that broke the sequence: for E2
    // 82 41 it is 2, so the "A" is decoded next.
    bad = i;
    return 0;
  }
  return need + 1;
}

}  // namespace

char32_t next_code_point(std::string_view text, size_t& pos) {
  char32_t cp = 0;
  size_t bad = 0;
  size_t n = utf8_sequence(text, pos, cp, bad);
  if (n == 0) {
    pos += bad;
    return 0xFFFD;
  }
  pos += n;
  return cp;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_utf8(std::string_view bytes) {
  for (size_t pos = 0; pos < bytes.size();) {
    // Plain ASCII eight bytes at a time, then one byte at a time up to the next sequence.
    uint64_t word;
    if (pos + 8 <= bytes.size()) {
      std::memcpy(&word, bytes.data() + pos, 8);
      // Tests the top bit of all eight bytes at once, so the machine's byte order does not matter;
      // the memcpy allows any alignment.
      if ((word & 0x8080808080808080ULL) == 0) {
        pos += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    char32_t cp;
    size_t bad;
    size_t n = utf8_sequence(bytes, pos, cp, bad);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t pos = 0; pos < bytes.size();) {
    char32_t cp;
    size_t bad;
    size_t n = utf8_sequence(bytes, pos, cp, bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      pos += bad;
    } else {
      out.append(bytes.substr(pos, n));
      pos += n;
    }
  }
  return out;
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // The loop variable must be unsigned: 0xE9 as a negative char would convert to a huge code point
  // instead of giving C3 A9.
  for (unsigned char c : bytes) append_utf8(out, c);
  return out;
}

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t p = start;
    char32_t c = next_code_point(text, p);
    if (c == 0xFFFD || !is_white_space(c)) break;
    start = p;
  }
  size_t end = text.size();
  while (end > start) {
    // Step back to the start of the last code point.
    size_t b = end - 1;
    while (b > start && (static_cast<unsigned char>(text[b]) & 0xC0) == 0x80 && end - b < 4) --b;
    size_t p = b;
    char32_t c = next_code_point(text, p);
    // The decoded sequence must finish exactly at `end`. With a space followed by a stray 0x80,
    // the step back lands on the space, which decodes to one byte and stops short of the end, so
    // nothing is trimmed.
    if (p != end || c == 0xFFFD || !is_white_space(c)) break;
    end = b;
  }
  return text.substr(start, end - start);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

uint64_t fnv1a64(std::string_view bytes) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) {
    h ^= c;
    // Unsigned overflow wraps modulo 2^64, as the hash expects; empty input returns the starting
    // value.
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::string fnv1a64_hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  uint64_t h = fnv1a64(bytes);
  std::string out(16, '0');
  // Fills from the last digit backwards because the low four bits come off first; a small hash
  // keeps its leading zeros.
  for (int i = 15; i >= 0; --i, h >>= 4) out[static_cast<size_t>(i)] = digits[h & 0xF];
  return out;
}

namespace {

locale_t c_locale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
  return c;
}

}  // namespace

std::string os_error(int err) {
  locale_t c = c_locale();
  // strerror_l takes the locale as an argument and leaves the thread's own alone; plain strerror
  // is the fallback when the C locale could not be created.
  std::string text = c ? strerror_l(err, c) : std::strerror(err);
  return text + " (os error " + std::to_string(err) + ")";
}

// uselocale returns the locale it replaces and affects the calling thread alone, so the object
// must be destroyed on the thread that made it, and nested ones in reverse order. A null
// `previous_` means that no switch took place.
CLocaleScope::CLocaleScope() : previous_(c_locale() ? uselocale(c_locale()) : nullptr) {}

CLocaleScope::~CLocaleScope() {
  if (previous_) uselocale(static_cast<locale_t>(previous_));
}

}  // namespace util
