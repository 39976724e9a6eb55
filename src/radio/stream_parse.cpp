// The pure parts of stream opening: playlist recognition, first entries, ICY heads.
#include <cctype>
#include <cstdio>

#include "radio/stream.h"
#include "url/url.h"
#include "util/text.h"

namespace radio::stream {

namespace {

// Spaces and tabs pass too; other control bytes, DEL and bytes from 0x80 up do not.
bool visible_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c != ' ' && c != '\t' && (c < 0x21 || c > 0x7E)) return false;
  return true;
}

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (size_t pos = 0; pos < s.size();) {
    size_t start = pos;
    char32_t cp = util::next_code_point(s, pos);
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
      out += buf;
    } else {
      out.append(s.substr(start, pos - start));
    }
  }
  return out + "\"";
}

// The results are views into `s`, whose text must outlive them. Runs of white space give no empty
// words.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    size_t start = i;
    while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

}  // namespace

uint64_t parse_metaint(std::string_view value) {
  if (!visible_ascii(value)) return 0;
  std::string_view v = util::trim(value);
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  if (v.empty()) return 0;
  uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return 0;
    // Checked before multiplying, so that n * 10 + 9 still fits in 64 bits whatever digit comes
    // next.
    if (n > (UINT64_MAX - 9) / 10) return 0;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

bool is_playlist(const std::string& content_type, const std::string& final_url) {
  std::string type = util::ascii_lower(content_type);
  if (type.find("mpegurl") != std::string::npos || type.find("scpls") != std::string::npos ||
      type.find("pls+xml") != std::string::npos)
    return true;
  // Must follow the checks above, since playlist types such as audio/x-mpegurl also start with
  // "audio/". Any other audio type overrules the address: audio/mpeg at /live.m3u is a stream.
  if (type.rfind("audio/", 0) == 0) return false;
  try {
    std::string path = util::ascii_lower(url::Url::parse(final_url).pathname());
    auto ends = [&](std::string_view s) { return path.size() >= s.size() && path.compare(path.size() - s.size(), s.size(), s) == 0; };
    return ends(".m3u") || ends(".m3u8") || ends(".pls");
  } catch (const url::ParseError&) {
    return false;
  }
}

std::string first_url(const std::string& text, const std::string& base) {
  size_t start = 0;
  // Without a final line feed the last line sets start to size + 1, which ends the loop; with one,
  // a last empty line is read and skipped.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line = std::string_view(text).substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = util::trim(line);
    if (line.empty()) continue;
    std::string_view candidate;
    if (util::ascii_lower(line.substr(0, 4)) == "file") {
      size_t eq = line.find('=');
      if (eq == std::string_view::npos) continue;
      candidate = util::trim(line.substr(eq + 1));
    } else if (line[0] == '#' || line[0] == '[') {
      continue;
    } else if (line.find('=') != std::string_view::npos && line.find("://") == std::string_view::npos) {
      continue;
    } else {
      candidate = line;
    }
    url::Url resolved;
    try {
      resolved = url::Url::parse(candidate, base);
    } catch (const url::ParseError& e) {
      throw Error(e.what());
    }
    if (resolved.scheme() == "http" || resolved.scheme() == "https") return resolved.href();
    if (start > text.size()) break;
  }
  throw Error("the station's playlist is empty");
}

// Stops right after the line feed of the empty line, so the bytes from the returned count onward
// belong to the audio and the caller must keep them. An unfinished line stays in pending_ for the
// next call.
size_t HeadParser::feed(const uint8_t* bytes, size_t size) {
  constexpr size_t LIMIT = 32768;
  size_t used = 0;
  while (used < size && !done_) {
    if (total_ >= LIMIT) {
      // The head ran to the limit without its empty line: it counts as ended there.
      if (!pending_.empty()) line(pending_);
      done_ = true;
      break;
    }
    char c = static_cast<char>(bytes[used++]);
    ++total_;
    pending_ += c;
    if (c == '\n') {
      std::string raw;
      raw.swap(pending_);
      line(raw);
    }
  }
  // When the limit falls on the last byte of a chunk, the loop ends before its own check; ending
  // the head here makes done() true without another call.
  if (!done_ && total_ >= LIMIT) {
    if (!pending_.empty()) line(pending_);
    pending_.clear();
    done_ = true;
  }
  return used;
}

void HeadParser::finish() {
  if (done_) return;
  std::string rest;
  rest.swap(pending_);
  // With no data at all first_ is still set, so the empty line is passed on and rejected as an
  // unexpected answer.
  if (first_ || !rest.empty()) line(rest);
  done_ = true;
}

void HeadParser::line(const std::string& raw) {
  std::string text = util::utf8_lossy(raw);
  std::string_view l = util::trim(text);
  if (first_) {
    first_ = false;
    auto w = words(l);
    // Accepts "ICY 200 OK" and "HTTP/1.0 200 OK"; the status must be exactly 200, so a redirect is
    // refused.
    bool ok = w.size() >= 2 && (w[0] == "ICY" || (w[0].size() >= 6 && w[0].substr(0, 6) == "HTTP/1")) && w[1] == "200";
    if (!ok) throw Error("unexpected answer " + quoted(l));
    return;
  }
  if (l.empty()) {
    done_ = true;
    return;
  }
  size_t colon = l.find(':');
  if (colon == std::string_view::npos) return;
  // White space inside the name is dropped, so "icy-metaint : 8192" still sets 8192. A repeated
  // header overwrites the earlier value.
  std::string name;
  for (char c : l.substr(0, colon))
    if (!std::isspace(static_cast<unsigned char>(c))) name += c;
  name = util::ascii_lower(name);
  if (name.empty()) return;
  std::string_view value = util::trim(l.substr(colon + 1));
  if (name == "icy-metaint") metaint_ = parse_metaint(value);
  else if (name == "content-type") content_type_ = std::string(value);
}

}  // namespace radio::stream
