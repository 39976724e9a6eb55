#include "playlist/m3u.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "util/fs.h"
#include "util/path.h"
#include "util/text.h"

namespace playlist::m3u {

namespace {

// Gives 0 to 15, or -1 for any other character, which percent_decode takes to mean that the "%" is
// plain text.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only `text` is lower-cased, so `prefix` must be given in lower case.
bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && util::ascii_lower(text.substr(0, prefix.size())) == prefix;
}

// Skips leading Unicode white space.
std::string_view trim_start(std::string_view text) {
  // trim cuts both ends, so only its start is used, as an offset into `text`; this needs trim to
  // return a view into the same bytes.
  std::string_view t = util::trim(text);
  return t.empty() ? t : text.substr(static_cast<size_t>(t.data() - text.data()));
}

// The first white-space-separated word.
std::string_view first_word(std::string_view text) {
  text = trim_start(text);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t next = pos;
    char32_t c = util::next_code_point(text, next);
    if (c != 0xFFFD && util::is_white_space(c)) break;
    pos = next;
  }
  return text.substr(0, pos);
}

const std::string_view LIVE_STREAM = "that is a live stream, not a playlist";

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    int hi = -1, lo = -1;
    // Both digits must lie within the text: "%4" at the end is kept as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      hi = hex_value(text[i + 1]);
      lo = hex_value(text[i + 2]);
    }
    if (hi >= 0 && lo >= 0) {
      // "%41" gives 4 * 16 + 1 = 65, "A"; the loop's own step then passes the third character.
      bytes += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  // Checked only once all bytes are joined, since one character may span several escapes, as in
  // "%C3%A9".
  return util::utf8_lossy(bytes);
}

std::optional<double> parse_number(std::string_view text) {
  // from_chars takes no "+"; one leading "+" is allowed, but not "+-".
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value,
                                   std::chars_format::general);
  // from_chars stops at the first character it can't use and accepts "inf" and "nan", so the end
  // position and finiteness are checked too: "12x" gives none.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

std::string resolve(std::string_view text, std::string_view base) {
  auto candidate = [&](std::string_view t) { return util::paths::fold(util::paths::join(base, t)); };
  const std::string_view trimmed = util::trim(text);
  if (trimmed.substr(0, 7) == "file://") {
    std::string_view rest = trimmed.substr(7);
    if (rest.substr(0, 9) == "localhost") rest.remove_prefix(9);
    return candidate(percent_decode(rest));
  }
  std::string slashed(trimmed);
  for (char& c : slashed)
    if (c == '\\') c = '/';
  // The untrimmed text goes first because a file name may itself begin or end with a space or hold
  // a backslash.
  const std::string as_read = candidate(text), as_trimmed = candidate(trimmed),
                    as_slashed = candidate(slashed);
  for (const std::string* c : {&as_read, &as_trimmed, &as_slashed})
    if (util::is_existing_file(*c)) return *c;
  return text.find('/') != std::string_view::npos ? as_trimmed : as_slashed;
}

model::Song entry(std::string_view text, std::string_view title, std::string_view base,
                  double seconds) {
  const std::string_view trimmed = util::trim(text);
  if (starts_with_ascii_nocase(trimmed, "http://") || starts_with_ascii_nocase(trimmed, "https://"))
    return model::Song::radio(title, std::string(trimmed));
  model::Song song = model::Song::file(resolve(text, base));
  if (!title.empty()) song.set_label(title);
  // parse passes -1 for an absent or unreadable length, so that never becomes a duration.
  if (seconds > 0) song.duration = seconds;
  song.missing = !util::is_existing_file(song.item.file_item()->path);
  return song;
}

Listing parse(std::string_view text, std::string_view base) {
  Listing out;
  struct Pending {
    std::string title;
    double seconds;
  };
  std::optional<Pending> pending;
  size_t pos = 0;
  // With "<=", empty text and text ending in a line break give one last empty line, which is
  // skipped below; pos then becomes size + 1 and ends the loop.
  while (pos <= text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    const std::string_view t = trim_start(line);
    // Returns a fresh Listing, so songs already read are dropped.
    if (t.substr(0, 7) == "#EXT-X-") return Listing{{}, std::string(LIVE_STREAM)};
    if (t.substr(0, 8) == "#EXTINF:") {
      std::string_view rest = t.substr(8);
      size_t comma = rest.find(',');
      std::string_view secs = comma == std::string_view::npos ? rest : rest.substr(0, comma);
      std::string_view title = comma == std::string_view::npos ? "" : util::trim(rest.substr(comma + 1));
      // Only the first word counts as the length: "123 x=y,Title" gives 123 and "Title".
      pending = Pending{std::string(title), parse_number(first_word(secs)).value_or(-1)};
      continue;
    }
    // `pending` outlives blank and comment lines, including the empty line found between CR and
    // LF.
    if (t.empty() || t.front() == '#') continue;
    // The line is passed untrimmed so that resolve can try it as read.
    out.songs.push_back(pending ? entry(line, pending->title, base, pending->seconds)
                                : entry(line, "", base, -1));
    pending.reset();
  }
  return out;
}

namespace {

// Percent-encodes the given characters (and "%" when asked) so a location stays one line.
std::string encode_breaks(std::string_view text, bool percent) {
  std::string out;
  for (char c : text) {
    if (c == '\r') out += "%0D";
    else if (c == '\n') out += "%0A";
    else if (c == '%' && percent) out += "%25";
    else out += c;
  }
  return out;
}

std::string seconds_text(const std::optional<double>& duration) {
  if (!duration || !std::isfinite(*duration)) return "-1";
  double r = std::round(*duration);  // halves away from zero
  // As a double this limit is 2^63, one above the largest int64_t, so ">=" keeps the cast below in
  // range.
  if (r >= 9223372036854775807.0) return "9223372036854775807";
  if (r <= -9223372036854775808.0) return "-9223372036854775808";
  return std::to_string(static_cast<int64_t>(r));
}

}  // namespace

std::string write(const std::vector<model::Song>& songs, const std::optional<std::string>& folder) {
  std::string out = "#EXTM3U\n";
  for (const auto& song : songs) {
    std::string label = song.artist.empty() ? song.title : song.artist + " - " + song.title;
    // A break here would end the "#EXTINF:" line and make the rest of the label read as a
    // location.
    for (char& c : label)
      if (c == '\r' || c == '\n') c = ' ';
    std::string location;
    if (const auto* radio = song.item.radio_item()) {
      // "%" is left alone, since encoding it would turn "%20" in an address into "%2520".
      location = encode_breaks(radio->url, false);
    } else {
      const std::string& path = song.item.file_item()->path;
      location = util::utf8_lossy(folder ? util::paths::relative(path, *folder) : path);
      if (location.find_first_of("\r\n") != std::string::npos) {
        // A relative rest after "file://" would be read with its first folder as a host, so
        // such a location is always written whole.
        std::string whole = util::utf8_lossy(path);
        location = (util::paths::is_absolute(whole) ? "file://" : "file://./") +
                   encode_breaks(whole, true);
      }
    }
    // parse skips lines that start with "#", so "#1.mp3" is written as "./#1.mp3".
    std::string prefix = !location.empty() && location.front() == '#' ? "./" : "";
    out += "#EXTINF:" + seconds_text(song.duration) + "," + label + "\n" + prefix + location + "\n";
  }
  return out;
}

}  // namespace playlist::m3u
