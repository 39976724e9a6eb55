/*
 * Builds test inputs in two ways: audio and images come from running ffmpeg with an argument list,
 * while ID3 tags are put together byte by byte in memory. The tag makers return plain strings, so
 * a test can join them to audio bytes itself, ID3v2 in front and ID3v1 at the very end. No state
 * is kept between calls.
 */
#include "tags/fixtures.h"

#include "support/support.h"

namespace tagfix {

void make_audio(const std::filesystem::path& path, const std::vector<std::string>& args) {
  // ffmpeg applies options to the next file named, so `args` follow the tone's input and the
  // output path must stay last.
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "sine=frequency=440:duration=1:sample_rate=22050"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(path.string());
  testsupport::run_ok(argv);
}

void make_image(const std::filesystem::path& path, int w, int h, const std::string& colour) {
  std::string size = std::to_string(w) + "x" + std::to_string(h);
  std::string source = colour.empty() ? "testsrc=size=" + size + ":rate=1"
                                      : "color=c=" + colour + ":size=" + size + ":rate=1";
  testsupport::run_ok({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", source,
                       "-frames:v", "1", "-update", "1", path.string()});
}

namespace {
// Seven bits a byte with the high bit clear: 200 becomes 00 00 01 48 in hex. Sizes must stay below
// 2^28, as higher bits are dropped.
std::string syncsafe(uint32_t v) {
  return {char((v >> 21) & 0x7f), char((v >> 14) & 0x7f), char((v >> 7) & 0x7f), char(v & 0x7f)};
}
std::string fixed(const std::string& s, size_t n) {
  std::string out = s.substr(0, n);
  out.resize(n, '\0');
  return out;
}
}  // namespace

std::string id3v2(const std::vector<std::pair<std::string, std::string>>& frames,
                  const std::vector<std::string>& pictures) {
  std::string body;
  auto frame = [&](const std::string& id, const std::string& data) {
    body += id + syncsafe(uint32_t(data.size())) + std::string(2, '\0') + data;
  };
  for (const auto& [id, text] : frames) frame(id, std::string(1, '\x03') + text);  // UTF-8
  for (const auto& p : pictures)
    frame("APIC", std::string("\x03image/png\0\x03\0", 14) + p);  // type 3: front cover
  return std::string("ID3\x04\x00\x00", 6) + syncsafe(uint32_t(body.size())) + body;
}

std::string id3v1(const std::string& title, const std::string& artist, const std::string& year,
                  int track) {
  // The widths add up to 128 bytes. The NUL before the track marks the v1.1 layout, and `track`
  // has to fit in one byte.
  std::string tag = "TAG" + fixed(title, 30) + fixed(artist, 30) + fixed("", 30) + fixed(year, 4) +
                    fixed("", 28) + std::string(1, '\0') + std::string(1, char(track)) +
                    std::string(1, char(255));
  return tag;
}

}  // namespace tagfix
