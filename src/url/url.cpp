/*
 * Parses text into a `Url` with the state machine of the URL standard and writes it back in normal
 * form. `Parser::run` walks the input byte by byte, gathers pieces in a buffer and stores them
 * percent-encoded, resolving against a base URL where the input is relative. Hosts go through
 * `parse_host`, which picks IPv6, opaque, IPv4 or domain treatment, the last with help from ICU.
 * Bad input throws `ParseError`. The accessors at the end assemble text from the stored parts
 * without checking them again.
 */
#include "url/url.h"

#include <unicode/uidna.h>

#include <array>
#include <charconv>
#include <cstdlib>

#include "util/text.h"

namespace url {

namespace {

// Stands for the end of the input. The parsers read bytes as `unsigned char`, 0 to 255, so no byte
// can equal it.
constexpr int END = -1;

bool alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(int c) { return c >= '0' && c <= '9'; }
bool hex(int c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Needs a character that passed `hex`. The OR with 0x20 folds letters to lower case: 'F' (0x46)
// becomes 'f' and gives 15.
int hex_value(int c) { return digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
char lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); }

// -1 marks a scheme without a default port. `is_special` relies on that and has to name "file",
// which has none, by itself.
int default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return -1;
}
bool is_special(std::string_view scheme) { return scheme == "file" || default_port(scheme) >= 0; }

// Percent-encode sets, for bytes; every byte above 0x7E is in all of them.
enum class Set { C0, Fragment, Query, SpecialQuery, Path, Userinfo };
// The sets build on each other: SpecialQuery and Path contain Query, and Userinfo contains Path,
// so a byte added to Query is encoded in all four. "%" is in no set, so an escape already in the
// input, such as "%41", passes unchanged instead of being encoded twice.
bool in_set(unsigned char c, Set set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case Set::C0: return false;
    case Set::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case Set::Query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case Set::SpecialQuery: return in_set(c, Set::Query) || c == '\'';
    case Set::Path: return in_set(c, Set::Query) || c == '?' || c == '`' || c == '{' || c == '}';
    case Set::Userinfo:
      return in_set(c, Set::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
  }
  return false;
}
void encode(std::string& out, unsigned char c, Set set) {
  static const char* HEX = "0123456789ABCDEF";
  if (in_set(c, set)) {
    out += '%';
    out += HEX[c >> 4];
    out += HEX[c & 15];
  } else {
    out += static_cast<char>(c);
  }
}
std::string encode_all(std::string_view s, Set set) {
  std::string out;
  for (unsigned char c : s) encode(out, c, set);
  return out;
}

// Decodes one level in a single pass: "%2541" gives "%41", not "A". A "%" without two hex digits
// behind it stays as it is.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) && hex(s[i + 2])) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool forbidden_host(unsigned char c) {
  switch (c) {
    case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
  }
  return false;
}
// Meant for a domain that has been percent-decoded already, so a "%" still in it is an error.
bool forbidden_domain(unsigned char c) { return forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F; }

// Input may write a drive as "C:" or "C|". The parser stores the second form as the first, so
// stored segments are tested with `normalized_drive_letter`.
bool windows_drive_letter(std::string_view s) { return s.size() == 2 && alpha(s[0]) && (s[1] == ':' || s[1] == '|'); }
bool normalized_drive_letter(std::string_view s) { return s.size() == 2 && alpha(s[0]) && s[1] == ':'; }
// The letter must be a whole segment: "C:" and "C:/x" match, "C:x" does not.
bool starts_with_drive_letter(std::string_view s) {
  if (s.size() < 2 || !windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Path segments are compared with their escapes still in place, so the escaped dot has to be
// listed as well.
bool single_dot(std::string_view s) { return s == "." || util::ascii_lower(s) == "%2e"; }
bool double_dot(std::string_view s) {
  std::string l = util::ascii_lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// One IPv4 number; false on failure.
bool ipv4_number(std::string_view s, uint64_t& value) {
  // An empty part fails, yet "0x" alone passes as 0, because no digits remain to be refused. "010"
  // is octal and gives 8; "08" fails at the 8.
  if (s.empty()) return false;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  value = 0;
  for (char c : s) {
    int d;
    if (radix == 16 && hex(c)) d = hex_value(c);
    else if (digit(c) && c - '0' < radix) d = c - '0';
    else return false;
    value = value * radix + d;
    if (value > 0xFFFFFFFFFFULL) value = 0xFFFFFFFFFFULL;  // saturate: already too large
  }
  return true;
}

// Gives at least one part, an empty one for empty text, so callers may use `back()` unchecked.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

bool ends_in_number(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && digit(c);
    if (all_digits) return true;
  }
  uint64_t v;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') && ipv4_number(last, v);
}

std::string ipv4(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) throw ParseError("invalid IPv4 address");
  std::vector<uint64_t> numbers;
  for (auto p : parts) {
    uint64_t v;
    if (!ipv4_number(p, v)) throw ParseError("invalid IPv4 address");
    numbers.push_back(v);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) throw ParseError("invalid IPv4 address");
  uint64_t limit = 1ULL << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) throw ParseError("invalid IPv4 address");
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((address >> (8 * i)) & 255);
    if (i) out += '.';
  }
  return out;
}

std::string ipv6(std::string_view in) {
  const auto fail = [] { return ParseError("invalid IPv6 address"); };
  // `piece` is the index of the next 16-bit piece to fill; `compress` is the index just after the
  // "::", or -1 while none was seen.
  std::array<uint16_t, 8> a{};
  int piece = 0, compress = -1;
  size_t p = 0;
  auto c = [&](size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : END; };
  if (c(p) == ':') {
    if (c(p + 1) != ':') throw fail();
    p += 2;
    // The "::" uses up one piece itself, so it stands for at least one zero. A second "::" is
    // refused in the loop.
    compress = ++piece;
  }
  while (c(p) != END) {
    if (piece == 8) throw fail();
    if (c(p) == ':') {
      if (compress >= 0) throw fail();
      ++p;
      compress = ++piece;
      continue;
    }
    int value = 0, length = 0;
    while (length < 4 && hex(c(p))) {
      value = value * 16 + hex_value(c(p));
      ++p;
      ++length;
    }
    if (c(p) == '.') {
      if (length == 0) throw fail();
      // The digits were read as hexadecimal but belong to a decimal number, so they are read
      // again. The IPv4 tail needs two pieces, hence the limit of 6 before it.
      p -= length;
      if (piece > 6) throw fail();
      int seen = 0;
      while (c(p) != END) {
        int v = -1;
        if (seen > 0) {
          if (c(p) == '.' && seen < 4) ++p;
          else throw fail();
        }
        if (!digit(c(p))) throw fail();
        while (digit(c(p))) {
          int n = c(p) - '0';
          // A number that begins with 0 may have no further digit: "0" passes, "01" fails.
          if (v == -1) v = n;
          else if (v == 0) throw fail();
          else v = v * 10 + n;
          if (v > 255) throw fail();
          ++p;
        }
        // Two decimal numbers share one piece: "1.2" gives 1 * 0x100 + 2, which is 0x102.
        a[piece] = static_cast<uint16_t>(a[piece] * 0x100 + v);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) throw fail();
      break;
    } else if (c(p) == ':') {
      ++p;
      // A single ":" may not end the address. In "1::" the character after it is the second ":",
      // which the top of the loop handles.
      if (c(p) == END) throw fail();
    } else if (c(p) != END) {
      throw fail();
    }
    a[piece++] = static_cast<uint16_t>(value);
  }
  if (compress >= 0) {
    // Moves the pieces after the "::" to the end. For "1::2" the array holds 1, 0, 2 with
    // `compress` 2 and `piece` 3, so one swap exchanges a[2] and a[7], leaving six zeros between 1
    // and 2.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(a[piece], a[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    throw fail();
  }
  // Serialise, compressing the first longest run of two or more zero pieces.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  static const char* HEX = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      // In the middle the piece before has already written one ":", so one more completes the
      // "::"; at the start both are needed.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string h;
    uint16_t v = a[i];
    // Runs at least once, so a zero piece outside the compressed run is written as "0".
    do {
      h.insert(h.begin(), HEX[v & 15]);
      v >>= 4;
    } while (v);
    out += h;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// UTS #46 processing as the URL standard's domain-to-ASCII asks for it: non-transitional,
// CheckBidi and CheckJoiners on, CheckHyphens and UseSTD3ASCIIRules off, DNS lengths not
// checked. ICU reports hyphen and length problems as errors of their own; they are ignored.
const UIDNA* uts46() {
  // Opened on first use and shared by later calls. A failure is remembered as null too, and
  // `domain_to_ascii` then refuses every name that needs ICU.
  static const UIDNA* idna = [] {
    UErrorCode err = U_ZERO_ERROR;
    UIDNA* made = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                      UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                  &err);
    return U_SUCCESS(err) ? made : nullptr;
  }();
  return idna;
}

constexpr uint32_t IGNORED_IDNA_ERRORS = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                         UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_EMPTY_LABEL |
                                         UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

std::string domain_to_ascii(const std::string& domain) {
  bool ascii = true;
  for (unsigned char c : domain) ascii = ascii && c < 0x80;
  std::string lowered = util::ascii_lower(domain);
  bool punycode = lowered.rfind("xn--", 0) == 0 || lowered.find(".xn--") != std::string::npos;
  // Plain ASCII names only need lower case. A label that begins with "xn--" still goes to ICU,
  // which checks that its Punycode is valid.
  if (ascii && !punycode) return lowered;
  const UIDNA* idna = uts46();
  if (!idna || domain.size() > INT32_MAX / 4) throw ParseError("invalid international domain name");
  std::string out(domain.size() * 2 + 64, '\0');
  for (int tries = 0; tries < 2; ++tries) {
    UErrorCode err = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                       static_cast<int32_t>(out.size()), &info, &err);
    // On overflow ICU reports the length it needs, so the second try has a buffer of the right
    // size.
    if (err == U_BUFFER_OVERFLOW_ERROR && tries == 0) {
      out.assign(static_cast<size_t>(n) + 1, '\0');
      continue;
    }
    // An empty result fails as well: a name can consist entirely of characters that the mapping
    // removes.
    if (U_FAILURE(err) || (info.errors & ~IGNORED_IDNA_ERRORS) != 0 || n <= 0)
      throw ParseError("invalid international domain name");
    out.resize(static_cast<size_t>(n));
    return util::ascii_lower(out);
  }
  throw ParseError("invalid international domain name");
}

std::string parse_host(std::string_view input, bool opaque) {
  if (!input.empty() && input[0] == '[') {
    // A lone "[" fails here too, so the `substr` below always has two brackets to drop.
    if (input.back() != ']') throw ParseError("invalid IPv6 address");
    return ipv6(input.substr(1, input.size() - 2));
  }
  if (opaque) {
    for (unsigned char c : input)
      if (forbidden_host(c)) throw ParseError("invalid domain character");
    return encode_all(input, Set::C0);
  }
  // The order matters: decoding first means that an escaped "/" or "@" meets the character check
  // below, and "example%2Ecom" becomes "example.com". Decoded bytes need not be valid UTF-8, so
  // they are converted before ICU sees them.
  std::string domain = util::utf8_lossy(percent_decode(input));
  std::string ascii = domain_to_ascii(domain);
  for (unsigned char c : ascii)
    if (forbidden_domain(c)) throw ParseError("invalid domain character");
  // Asked after the conversion to ASCII, so that digits ICU has mapped, such as full-width ones,
  // count as well.
  if (ends_in_number(ascii)) return ipv4(ascii);
  return ascii;
}

}  // namespace

// One turn of the loop handles one byte in the current state. A state that steps `p` back by one
// hands the same byte to the next state, because the loop then steps forward again.
class Parser {
 public:
  static Url run(std::string_view raw, const Url* base) {
    std::string lossy = util::utf8_lossy(raw);
    std::string_view t = lossy;
    while (!t.empty() && static_cast<unsigned char>(t.front()) <= 0x20) t.remove_prefix(1);
    while (!t.empty() && static_cast<unsigned char>(t.back()) <= 0x20) t.remove_suffix(1);
    // Tabs and line breaks vanish wherever they stand, even inside a host; the positions below
    // refer to this shortened text.
    std::string s;
    for (char ch : t)
      if (ch != '\t' && ch != '\n' && ch != '\r') s += ch;
    if (s.size() > 0xFFFFFFFFu) throw ParseError("URLs more than 4 GB are not supported");

    enum State {
      SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative,
      RelativeSlash, SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host,
      Port, File, FileSlash, FileHost, PathStart, Path, OpaquePath, Query, Fragment
    };
    Url url;
    State state = SchemeStart;
    std::string buffer;
    bool at_seen = false, brackets = false, password_seen = false;
    const long n = static_cast<long>(s.size());
    auto at = [&](long i) -> int { return i >= 0 && i < n ? static_cast<unsigned char>(s[i]) : END; };
    auto rest = [&](long i) { return i < n ? std::string_view(s).substr(static_cast<size_t>(i)) : std::string_view(); };

    for (long p = 0;; ++p) {
      const int c = at(p);
      // Computed before the state runs, so it reflects the scheme as it was. A state that sets the
      // scheme itself, such as Relative, has to ask `is_special` again.
      const bool special = is_special(url.scheme_);
      switch (state) {
        case SchemeStart:
          if (alpha(c)) {
            buffer += lower(c);
            state = Scheme;
          } else {
            state = NoScheme;
            --p;
          }
          break;
        case Scheme:
          if (alpha(c) || digit(c) || c == '+' || c == '-' || c == '.') {
            buffer += lower(c);
          } else if (c == ':') {
            url.scheme_ = buffer;
            buffer.clear();
            if (url.scheme_ == "file") {
              state = File;
            } else if (is_special(url.scheme_) && base && base->scheme_ == url.scheme_) {
              state = SpecialRelativeOrAuthority;
            } else if (is_special(url.scheme_)) {
              state = SpecialAuthoritySlashes;
            } else if (at(p + 1) == '/') {
              state = PathOrAuthority;
              ++p;
            } else {
              // Without a slash after the colon, as in "mailto:x", the rest is one opaque text
              // rather than segments. From here on `opaque_path_` being set is what marks such a
              // URL.
              url.opaque_path_ = "";
              state = OpaquePath;
            }
          } else {
            buffer.clear();
            url.scheme_.clear();
            state = NoScheme;
            // No scheme after all: "a/b" fails at the "/", and the text is read again from its
            // start, as the loop turns -1 into 0.
            p = -1;
          }
          break;
        case NoScheme:
          // A base with an opaque path has no segments to resolve against, so only a new fragment
          // can be applied to it.
          if (!base || (base->opaque_path_ && c != '#')) throw ParseError("relative URL without a base");
          if (base->opaque_path_ && c == '#') {
            url.scheme_ = base->scheme_;
            url.opaque_path_ = base->opaque_path_;
            url.query_ = base->query_;
            url.fragment_ = "";
            state = Fragment;
          } else if (base->scheme_ != "file") {
            state = Relative;
            --p;
          } else {
            state = File;
            --p;
          }
          break;
        case SpecialRelativeOrAuthority:
          if (c == '/' && at(p + 1) == '/') {
            state = SpecialAuthorityIgnoreSlashes;
            ++p;
          } else {
            // "https:x" with an https base is a relative path; without such a base, the same text
            // names the host "x".
            state = Relative;
            --p;
          }
          break;
        case PathOrAuthority:
          if (c == '/') {
            state = Authority;
          } else {
            state = Path;
            --p;
          }
          break;
        case Relative:
          url.scheme_ = base->scheme_;
          if (c == '/' || (is_special(url.scheme_) && c == '\\')) {
            state = RelativeSlash;
          } else {
            // Starts from a copy of the base and replaces what the input gives. Empty input
            // therefore yields the base without its fragment, and "?q" keeps the path but not the
            // old query.
            url.username_ = base->username_;
            url.password_ = base->password_;
            url.host_ = base->host_;
            url.port_ = base->port_;
            url.path_ = base->path_;
            url.query_ = base->query_;
            if (c == '?') {
              url.query_ = "";
              state = Query;
            } else if (c == '#') {
              url.fragment_ = "";
              state = Fragment;
            } else if (c != END) {
              url.query_.reset();
              // Drops the base's last segment: "c" against "/a/b" gives "/a/c".
              shorten(url);
              state = Path;
              --p;
            }
          }
          break;
        case RelativeSlash:
          if (special && (c == '/' || c == '\\')) {
            state = SpecialAuthorityIgnoreSlashes;
          } else if (c == '/') {
            state = Authority;
          } else {
            // A path that begins with one slash keeps the base's host and login but neither its
            // path nor its query.
            url.username_ = base->username_;
            url.password_ = base->password_;
            url.host_ = base->host_;
            url.port_ = base->port_;
            state = Path;
            --p;
          }
          break;
        case SpecialAuthoritySlashes:
          if (c == '/' && at(p + 1) == '/') {
            state = SpecialAuthorityIgnoreSlashes;
            ++p;
          } else {
            // Missing slashes are tolerated for special schemes: "https:/h" and "https:h" both go
            // on to the host "h".
            state = SpecialAuthorityIgnoreSlashes;
            --p;
          }
          break;
        case SpecialAuthorityIgnoreSlashes:
          if (c != '/' && c != '\\') {
            state = Authority;
            --p;
          }
          break;
        case Authority:
          if (c == '@') {
            // An earlier "@" turned out to be part of the login. For "a@b@h" the second "@" finds
            // "b" in the buffer, makes it "%40b" and leaves the user name "a%40b" and the host
            // "h".
            if (at_seen) buffer.insert(0, "%40");
            at_seen = true;
            for (unsigned char b : buffer) {
              if (b == ':' && !password_seen) {
                password_seen = true;
                continue;
              }
              encode(password_seen ? url.password_ : url.username_, b, Set::Userinfo);
            }
            buffer.clear();
          } else if (c == END || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
            if (at_seen && buffer.empty()) throw ParseError("empty host");
            // The buffer holds the host, and perhaps a port, read while looking for an "@".
            // Stepping back by its length plus one makes the loop resume at its first byte, now in
            // the Host state. That works because the buffer holds unencoded input bytes, one for
            // each position.
            p -= static_cast<long>(buffer.size()) + 1;
            buffer.clear();
            state = Host;
          } else {
            buffer += static_cast<char>(c);
          }
          break;
        case Host:
          if (c == ':' && !brackets) {
            if (buffer.empty()) throw ParseError("empty host");
            url.host_ = parse_host(buffer, !special);
            buffer.clear();
            state = Port;
          } else if (c == END || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
            --p;
            // Special schemes need a host; others may leave it empty.
            if (special && buffer.empty()) throw ParseError("empty host");
            url.host_ = parse_host(buffer, !special);
            buffer.clear();
            state = PathStart;
          } else {
            // Between brackets a ":" belongs to the IPv6 address and does not start the port.
            if (c == '[') brackets = true;
            if (c == ']') brackets = false;
            buffer += static_cast<char>(c);
          }
          break;
        case Port:
          if (digit(c)) {
            // Leading zeros fold away, however many there are; more than five digits left is
            // too large already.
            if (buffer == "0") buffer.clear();
            buffer += static_cast<char>(c);
            if (buffer.size() > 5) throw ParseError("invalid port number");
          } else if (c == END || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
            if (!buffer.empty()) {
              uint32_t port = 0;
              std::from_chars(buffer.data(), buffer.data() + buffer.size(), port);
              if (port > 65535) throw ParseError("invalid port number");
              if (static_cast<int>(port) == default_port(url.scheme_)) url.port_.reset();
              else url.port_ = static_cast<uint16_t>(port);
              buffer.clear();
            }
            state = PathStart;
            --p;
          } else {
            throw ParseError("invalid port number");
          }
          break;
        case File:
          url.scheme_ = "file";
          url.host_ = "";
          if (c == '/' || c == '\\') {
            state = FileSlash;
          } else if (base && base->scheme_ == "file") {
            url.host_ = base->host_;
            url.path_ = base->path_;
            url.query_ = base->query_;
            if (c == '?') {
              url.query_ = "";
              state = Query;
            } else if (c == '#') {
              url.fragment_ = "";
              state = Fragment;
            } else if (c != END) {
              url.query_.reset();
              // Input that brings its own drive letter replaces the base's whole path; otherwise
              // only the last segment goes.
              if (!starts_with_drive_letter(rest(p))) shorten(url);
              else url.path_.clear();
              state = Path;
              --p;
            }
          } else {
            state = Path;
            --p;
          }
          break;
        case FileSlash:
          if (c == '/' || c == '\\') {
            state = FileHost;
          } else {
            if (base && base->scheme_ == "file") {
              url.host_ = base->host_;
              if (!starts_with_drive_letter(rest(p)) && !base->path_.empty() &&
                  normalized_drive_letter(base->path_[0]))
                url.path_.push_back(base->path_[0]);
            }
            state = Path;
            --p;
          }
          break;
        case FileHost:
          if (c == END || c == '/' || c == '\\' || c == '?' || c == '#') {
            --p;
            if (windows_drive_letter(buffer)) {
              state = Path;
            } else if (buffer.empty()) {
              url.host_ = "";
              state = PathStart;
            } else {
              std::string host = parse_host(buffer, false);
              // For files "localhost" means the same as no host, so both are stored as an empty
              // one.
              if (host == "localhost") host.clear();
              url.host_ = host;
              buffer.clear();
              state = PathStart;
            }
          } else {
            buffer += static_cast<char>(c);
          }
          break;
        case PathStart:
          if (special) {
            state = Path;
            if (c != '/' && c != '\\') --p;
          } else if (c == '?') {
            url.query_ = "";
            state = Query;
          } else if (c == '#') {
            url.fragment_ = "";
            state = Fragment;
          } else if (c != END) {
            state = Path;
            if (c != '/') --p;
          }
          break;
        case Path:
          if (c == END || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
            const bool slash = c == '/' || (special && c == '\\');
            if (double_dot(buffer)) {
              shorten(url);
              // A final ".." or "." leaves an empty last segment, so "/a/b/.." becomes "/a/" with
              // its slash. When a slash follows, nothing is added, because the next segment takes
              // that place.
              if (!slash) url.path_.emplace_back();
            } else if (single_dot(buffer) && !slash) {
              url.path_.emplace_back();
            } else if (!single_dot(buffer)) {
              // Only the first segment of a file path can be a drive. "|" is not in the Path set,
              // so it arrives here unencoded.
              if (url.scheme_ == "file" && url.path_.empty() && windows_drive_letter(buffer)) buffer[1] = ':';
              url.path_.push_back(buffer);
            }
            buffer.clear();
            if (c == '?') {
              url.query_ = "";
              state = Query;
            } else if (c == '#') {
              url.fragment_ = "";
              state = Fragment;
            }
          } else {
            encode(buffer, static_cast<unsigned char>(c), Set::Path);
          }
          break;
        case OpaquePath:
          if (c == '?') {
            url.query_ = "";
            state = Query;
          } else if (c == '#') {
            url.fragment_ = "";
            state = Fragment;
          } else if (c != END) {
            encode(*url.opaque_path_, static_cast<unsigned char>(c), Set::C0);
          }
          break;
        case Query:
          // Each state that leads here has set `query_` to an empty text first, so it can be
          // dereferenced; Fragment relies on the same for `fragment_`. The query is gathered raw
          // and encoded when it ends.
          if (c == '#' || c == END) {
            *url.query_ += encode_all(buffer, special ? Set::SpecialQuery : Set::Query);
            buffer.clear();
            if (c == '#') {
              url.fragment_ = "";
              state = Fragment;
            }
          } else {
            buffer += static_cast<char>(c);
          }
          break;
        case Fragment:
          if (c != END) encode(*url.fragment_, static_cast<unsigned char>(c), Set::Fragment);
          break;
      }
      // A state that steps back at the end leaves `p` below `n`, so the next state sees the end as
      // well. The loop stops once a state takes the end without stepping back.
      if (c == END && p >= n) break;
    }
    return url;
  }

 private:
  static void shorten(Url& url) {
    if (url.scheme_ == "file" && url.path_.size() == 1 && normalized_drive_letter(url.path_[0])) return;
    if (!url.path_.empty()) url.path_.pop_back();
  }
};

Url Url::parse(std::string_view input, const Url* base) { return Parser::run(input, base); }

// The base must be absolute, since it is parsed without a base of its own; otherwise this throws
// before the input is looked at.
Url Url::parse(std::string_view input, std::string_view base) {
  Url b = Parser::run(base, nullptr);
  return Parser::run(input, &b);
}

bool Url::special() const { return is_special(scheme_); }

std::optional<uint16_t> Url::port_or_default() const {
  if (port_) return port_;
  int d = default_port(scheme_);
  if (d < 0) return std::nullopt;
  return static_cast<uint16_t>(d);
}

std::string Url::pathname() const {
  if (opaque_path_) return *opaque_path_;
  std::string out;
  for (const auto& seg : path_) out += "/" + seg;
  return out;
}

std::string Url::search() const { return query_ && !query_->empty() ? "?" + *query_ : std::string(); }

std::string Url::href() const {
  std::string out = scheme_ + ":";
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) out += ":" + password_;
      out += "@";
    }
    out += *host_;
    if (port_) out += ":" + std::to_string(*port_);
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    // Without a host, a path whose first segment is empty would begin with "//" and read back as a
    // host. "/." in front prevents that: the segments "" and "x" under scheme "a" give "a:/.//x".
    out += "/.";
  }
  out += pathname();
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  return out;
}

// Encodes every byte except ASCII letters, digits and "-._~", so the result can stand as one value
// within a query or path. "%" is encoded too, so text that is already encoded gets encoded again:
// "a b" gives "a%20b", and that in turn "a%2520b".
std::string encode_component(std::string_view text) {
  static const char* HEX = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

}  // namespace url
