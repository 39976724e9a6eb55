// HLS playlists, variant choice, live numbering, waits, ID3 and MPEG-TS extraction.
#include <gtest/gtest.h>

#include <cmath>

#include "radio/hls.h"
#include "radio/ts.h"

using namespace radio::hls;

// Checks the HLS helpers on literal input, with no network. Playlist text goes through parse into
// variants or segments; choose picks one variant; start_number and reload_wait settle which
// segment comes next and how long to wait; strip_id3 and radio::ts::audio take the sound out of
// segment bytes. The tests share no state, and the MPEG-TS ones build their input with packet and
// pes.
TEST(HlsPlaylist, Parsing) {
  // Mixes CRLF and LF line ends. AVERAGE-BANDWIDTH comes first so that a plain substring search
  // would wrongly give 100000, and the comment line must not be taken for the second variant's
  // address. stray.ts follows no tag of its own and adds no variant.
  auto master = parse(
      "#EXTM3U\r\n#EXT-X-STREAM-INF:AVERAGE-BANDWIDTH=100000,BANDWIDTH=300000,CODECS=\"mp4a.40.5, mp4a.40.2\"\r\n"
      "a/low.m3u8\r\n#EXT-X-STREAM-INF:BANDWIDTH=+64000,CODECS=\"mp4a.40.2,avc1.4d401f\"\n#comment\nb.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=x,CODECS=mp3\nc.m3u8\nstray.ts\n");
  ASSERT_TRUE(master.master());
  ASSERT_EQ(master.variants.size(), 3u);
  EXPECT_EQ(master.variants[0].uri, "a/low.m3u8");
  EXPECT_EQ(master.variants[0].bandwidth, 300000u);
  EXPECT_TRUE(master.variants[0].audio);
  EXPECT_EQ(master.variants[1].bandwidth, 64000u);
  // One video codec in the list is enough to make a variant not audio, even beside mp4a.40.2.
  EXPECT_FALSE(master.variants[1].audio);
  EXPECT_EQ(master.variants[1].uri, "b.m3u8");
  EXPECT_EQ(master.variants[2].bandwidth, 0u);
  EXPECT_TRUE(master.variants[2].audio);

  auto media = parse("#EXTM3U\n#EXT-X-TARGETDURATION:2.5\n#EXT-X-MEDIA-SEQUENCE:100\n#EXTINF:2,\ns100.ts\n  s101.ts  \n#EXT-X-ENDLIST\n");
  EXPECT_FALSE(media.master());
  EXPECT_EQ(media.segments, (std::vector<std::string>{"s100.ts", "s101.ts"}));
  EXPECT_EQ(media.sequence, 100u);
  EXPECT_EQ(media.target, 2.5);
  EXPECT_TRUE(media.end);
  // Unreadable numbers fall back to defaults instead of failing: 6 seconds for the target and 0
  // for a negative sequence.
  auto defaults = parse("#EXT-X-TARGETDURATION:soon\n#EXT-X-MEDIA-SEQUENCE:-1\nx.ts\n");
  EXPECT_EQ(defaults.target, 6.0);
  EXPECT_EQ(defaults.sequence, 0u);
  EXPECT_FALSE(defaults.end);
}

TEST(HlsPlaylist, Attributes) {
  EXPECT_EQ(attr("AVERAGE-BANDWIDTH=100000,BANDWIDTH=300000", "BANDWIDTH"), "300000");
  EXPECT_EQ(attr("CODECS=\"a,b\",X=1", "CODECS"), "a,b");
  // A quote that is never closed gives no value, not the rest of the line.
  EXPECT_EQ(attr("CODECS=\"a,b", "CODECS"), std::nullopt);
  EXPECT_EQ(attr("XBANDWIDTH=1", "BANDWIDTH"), std::nullopt);
  EXPECT_EQ(attr("BANDWIDTH", "BANDWIDTH"), std::nullopt);
}

TEST(HlsPlaylist, VariantChoice) {
  auto pick = [](std::vector<Variant> v) {
    // choose returns a pointer into v, which lives only as long as this call, so the address is
    // returned as a copy.
    const Variant* c = choose(v);
    return c ? c->uri : std::string("none");
  };
  EXPECT_EQ(pick({{"audio", 64000, true}, {"video", 128000, false}}), "audio");
  // The highest audio bandwidth up to a limit wins: 320000 is still allowed, 500000 is not.
  EXPECT_EQ(pick({{"a", 96000, true}, {"b", 320000, true}, {"c", 500000, true}}), "b");
  // With each audio variant above the limit the lowest is taken, and the first of two equals;
  // within the limit, as in the next case, the later of two equals wins.
  EXPECT_EQ(pick({{"a", 800000, true}, {"b", 500000, true}, {"c", 500000, true}}), "b");
  EXPECT_EQ(pick({{"a", 128000, true}, {"b", 128000, true}}), "b");
  EXPECT_EQ(pick({{"v1", 900000, false}, {"v2", 200000, false}}), "v2");
  EXPECT_EQ(pick({}), "none");
}

TEST(HlsPlaylist, LiveNumbering) {
  Playlist live;
  live.sequence = 100;
  live.segments = {"a", "b", "c", "d", "e", "f"};  // 100 to 105
  // A live list starts three segments from its end: 100 + 6 - 3 = 103. An ended list starts at its
  // first segment, as does one with fewer than three.
  EXPECT_EQ(start_number(live, std::nullopt), 103u);
  Playlist ended = live;
  ended.end = true;
  EXPECT_EQ(start_number(ended, std::nullopt), 100u);
  Playlist two;
  two.sequence = 7;
  two.segments = {"a", "b"};
  EXPECT_EQ(start_number(two, std::nullopt), 7u);
  // After 105, reloads continue, or restart when the numbering jumped.
  Playlist next = live;
  next.sequence = 104;
  // The list now covers 104 to 109, so the wanted 106 is in it and playback goes on there.
  EXPECT_EQ(start_number(next, 106), 106u);
  next.sequence = 300;
  // 106 is too far behind 300 to be a short gap, so the live start applies again: 300 + 6 - 3 =
  // 303.
  EXPECT_EQ(start_number(next, 106), 303u);
  next.sequence = 10;
  EXPECT_EQ(start_number(next, 106), 13u);
  next.sequence = 156;  // 106 + 50: the edge of the window
  EXPECT_EQ(start_number(next, 106), 106u);
  next.sequence = 157;
  EXPECT_EQ(start_number(next, 106), 160u);
  next.sequence = 98;  // 106 = 98 + 6 + 2: the other edge
  EXPECT_EQ(start_number(next, 106), 106u);
}

TEST(HlsPlaylist, ReloadWaits) {
  // The wait is half the target, held between 0.5 and 10 seconds, less the time given as second
  // argument: 10 / 2 - 3 = 2. The subtraction comes after the limits, so the result can drop to 0.
  EXPECT_EQ(reload_wait(10, 0), 5);
  EXPECT_EQ(reload_wait(0.4, 0), 0.5);
  EXPECT_EQ(reload_wait(30, 0), 10);
  EXPECT_EQ(reload_wait(10, 3), 2);
  EXPECT_EQ(reload_wait(10, 8), 0);
  double nan_wait = reload_wait(std::nan(""), 0);
  EXPECT_TRUE(nan_wait >= 0.5 && nan_wait <= 10);
  EXPECT_EQ(reload_wait(-INFINITY, 0), 0.5);
}

TEST(HlsSegments, Id3TagsAreStripped) {
  std::string tag(10, '\0');
  tag.replace(0, 3, "ID3");
  // The tag's size field leaves out its own ten-byte header, so the whole tag is 40 bytes.
  tag[9] = 30;  // 30 bytes of tag body
  std::string one = tag + std::string(30, 't') + "AUDIO";
  EXPECT_EQ(strip_id3(one), "AUDIO");
  // The first 40 bytes are a complete tag, so this is two tags in a row and both must go.
  EXPECT_EQ(strip_id3(one.substr(0, 40) + one), "AUDIO");
  std::string big = tag;
  big[8] = 1;  // 128 + 30: past the end
  EXPECT_EQ(strip_id3(big + "short"), "");
  EXPECT_EQ(strip_id3("ID3"), "ID3");
  EXPECT_EQ(strip_id3("\xff\xf1 raw"), "\xff\xf1 raw");
}

namespace {
// One 188-byte TS packet.
std::string packet(uint16_t pid, bool start, const std::string& payload, int adaptation = -1) {
  std::string p(4, '\0');
  p[0] = 0x47;
  // 0x40 marks the start of a PES packet; the 13-bit PID puts its upper five bits here and the
  // lower eight in the next byte.
  p[1] = static_cast<char>((start ? 0x40 : 0) | ((pid >> 8) & 0x1F));
  p[2] = static_cast<char>(pid & 0xFF);
  p[3] = static_cast<char>(0x10 | (adaptation >= 0 ? 0x20 : 0));
  if (adaptation >= 0) {
    // The length byte does not count itself, so the payload starts at 4 + 1 + adaptation.
    p += static_cast<char>(adaptation);
    p += std::string(adaptation, '\xff');
  }
  p += payload;
  // The filler counts as payload to the reader, which is why the expected strings below carry 0xEE
  // bytes. A payload that is too long is cut here.
  p.resize(188, '\xee');
  return p;
}
std::string pes(uint8_t stream_id, const std::string& data, uint8_t header_extra = 0) {
  // The ninth byte says how many more header bytes follow before the data.
  std::string h = {0, 0, 1, static_cast<char>(stream_id), 0, 0, '\x80', '\x80', static_cast<char>(header_extra)};
  return h + std::string(header_extra, 'h') + data;
}
}  // namespace

TEST(MpegTs, AudioOfTheFirstAudioPes) {
  std::string video = packet(0x100, true, pes(0xE0, "VIDEO")) + packet(0x100, false, "VIDEO");
  std::string a1 = pes(0xC0, "AUDIO1", 5);
  // The PES header is 9 + 5 = 14 bytes; the 20 bytes of a1 leave 188 - 4 - 20 = 164 bytes of
  // filler in the packet.
  std::string a1_data = a1.substr(14) + std::string(188 - 4 - a1.size(), '\xee');
  std::string seg = video + packet(0x101, true, a1) + packet(0x100, false, "V") + packet(0x101, false, "MORE");
  std::string more = "MORE" + std::string(184 - 4, '\xee');
  EXPECT_EQ(radio::ts::audio(seg), a1_data + more);
  // Three stray bytes before the first sync are skipped; no sync within 188 bytes: nothing.
  EXPECT_EQ(radio::ts::audio("abc" + seg), a1_data + more);
  EXPECT_EQ(radio::ts::audio(std::string(200, 'x') + seg), "");
  // Trailing bytes of a partial packet are ignored; a chosen PID takes any stream id.
  std::string later = packet(0x101, true, pes(0xBD, "X"));
  // The added packet gives its 184 payload bytes less the nine-byte PES header.
  EXPECT_EQ(radio::ts::audio(seg + later + "\x47\x41").size(), (a1_data + more).size() + 184 - 9);
  // Adaptation fields: the payload starts after them; too long ones skip the packet.
  std::string adapted = packet(0x101, true, pes(0xC1, "Z"), 10);
  EXPECT_EQ(radio::ts::audio(adapted).substr(0, 1), "Z");
  // 4 + 1 + 175 leaves 8 bytes, one short of a PES header, so nothing comes out.
  EXPECT_EQ(radio::ts::audio(packet(0x101, true, pes(0xC1, "Z"), 175)), "");
}
