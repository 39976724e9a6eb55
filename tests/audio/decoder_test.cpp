// The decoding rules that need no real file: the sources' loops over a scripted codec,
// the stream sniffer, the channel mapping and the ADTS splitter.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>
#include <random>

#include "audio/decoder.h"
#include "audio/decoder_sources.h"
#include "platform/aac_stream.h"
#include "platform/ffmpeg_codec.h"
#include "platform/native_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

using namespace audio::decoder;
using platform::Codec;
using platform::Decoded;

namespace {

// A codec that plays a script of packets; each packet decodes to one block or is damaged.
class ScriptedCodec : public Codec {
 public:
  // The tests fill this by position, so the order of the fields matters: {0, true} is a damaged
  // packet of track 0, and {0, false, 4, 48000, 6} a block of 4 frames with 6 channels.
  struct Packet {
    uint32_t track = 0;
    bool damaged = false;
    uint32_t frames = 100;
    uint32_t rate = 44100;
    uint32_t channels = 2;
  };
  std::deque<Packet> packets;
  platform::TrackInfo info;
  std::string name = "AAC-LC";
  // Decides what follows the last packet: a change of format, or a plain end.
  bool format_change_at_end = false;
  // Seeks answer these.
  int64_t seek_asked = 0, seek_reached = 0;
  // Stays -1 until a seek gets through, so a test can tell that none has arrived.
  int64_t got_seconds = -1;
  uint32_t got_nanos = 0;
  bool seek_fails = false;
  int resets = 0;

  ScriptedCodec() { info = {"mp3", 0, 1, 44100, 44100, 2}; }
  const platform::TrackInfo& track() const override { return info; }
  std::string format_name() const override { return name; }
  // Takes the next packet off the script and keeps it in current_, where send_packet() and
  // receive() find it. The three have to be called in that order.
  Fetch next_packet(uint32_t& track) override {
    if (packets.empty()) return format_change_at_end ? Fetch::FormatChanged : Fetch::End;
    current_ = packets.front();
    packets.pop_front();
    track = current_.track;
    return Fetch::Packet;
  }
  // A damaged packet is reported here and leaves nothing for receive(). A good one sets ready_,
  // which is worth exactly one block.
  Decoded send_packet() override {
    Decoded d;
    if (current_.damaged) {
      d.kind = Decoded::Kind::Damaged;
      d.code = -1;
      d.message = "bad bits";
    } else {
      ready_ = true;
    }
    return d;
  }
  void send_end() override { ended_ = true; }
  // Gives the block of the packet last sent, once. Further calls return an empty answer, or
  // Drained after send_end().
  Decoded receive(std::vector<float>& samples) override {
    Decoded d;
    if (ready_) {
      ready_ = false;
      d.kind = Decoded::Kind::Block;
      d.frames = current_.frames;
      d.rate = current_.rate;
      d.channels = current_.channels;
      samples.assign(static_cast<size_t>(d.frames) * d.channels, 0.0f);
      // Each sample holds its own index, so a test can read off where it came from: in stereo,
      // frame 152 begins with the value 304.
      for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i);
    } else if (ended_) {
      d.kind = Decoded::Kind::Drained;
    }
    return d;
  }
  // Just counted: the script is not rewound, so after a seek the packets go on where they were.
  void reset() override { ++resets; }
  // Records the request and answers with the prepared positions, in units of the track's time
  // base. A failing seek throws before anything is recorded.
  void seek(int64_t seconds, uint32_t nanos, int64_t& asked, int64_t& reached) override {
    if (seek_fails) throw platform::CodecError("nope", -1);
    got_seconds = seconds;
    got_nanos = nanos;
    asked = seek_asked;
    reached = seek_reached;
  }

 private:
  Packet current_;
  bool ready_ = false;
  bool ended_ = false;
};

// Returning a text even without an exception lets a missing error show up as a failed comparison.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace

TEST(DecoderSource, DamagedPacketsAreCountedInARow) {
  // The limit lies between the two: 100 damaged packets in a row are passed over and the good one
  // gives 100 frames, or 200 values; the 101st ends the read with an error.
  for (int bad : {100, 101}) {
    auto codec = std::make_unique<ScriptedCodec>();
    for (int i = 0; i < bad; ++i) codec->packets.push_back({0, true});
    codec->packets.push_back({});
    DecoderSource src(std::move(codec));
    std::vector<float> out;
    if (bad == 100) {
      EXPECT_TRUE(src.read(out));
      EXPECT_EQ(out.size(), 200u);
      EXPECT_FALSE(src.read(out));
    } else {
      EXPECT_EQ(error_of([&] { src.read(out); }), "too many damaged packets: bad bits");
    }
  }
  // A good packet resets the count.
  auto codec = std::make_unique<ScriptedCodec>();
  // 300 packets are damaged in all but no more than 100 in a row, so the three good blocks of 200
  // values come through.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 100; ++i) codec->packets.push_back({0, true});
    codec->packets.push_back({});
  }
  DecoderSource src(std::move(codec));
  std::vector<float> out;
  while (src.read(out)) {
  }
  EXPECT_EQ(out.size(), 600u);
}

TEST(DecoderSource, ReadRules) {
  auto codec = std::make_unique<ScriptedCodec>();
  codec->info.rate = 0;  // declares no rate
  codec->packets = {{5, false, 50},            // another track: dropped
                    {0, false, 0},             // an empty block: skipped
                    {0, false, 10, 22050, 1},  // mono: doubled, rate taken from the block
                    {0, false, 4, 22050, 1}};
  codec->format_change_at_end = true;
  DecoderSource src(std::move(codec));
  // Neither the track nor a block has given a rate yet, so 44100 stands in until the first block
  // is decoded.
  EXPECT_EQ(src.rate(), 44100u);
  std::vector<float> out;
  // A single read passes over the foreign packet and the empty block and returns the mono one.
  ASSERT_TRUE(src.read(out));
  EXPECT_EQ(src.rate(), 22050u);
  // 10 mono frames become 20 values, and out[18] is the left value of frame 9.
  ASSERT_EQ(out.size(), 20u);
  EXPECT_EQ(out[0], out[1]);
  EXPECT_EQ(out[18], 9.0f);
  ASSERT_TRUE(src.read(out));
  // The format change is reported after the packets before it have been played, so no audio is
  // lost.
  EXPECT_EQ(error_of([&] { src.read(out); }), "stream changed format");

  // 5.1 keeps the first two channels. Blocks at another rate or channel count midway play
  // on, each mapped by its own channel count, the rate following the latest block; only the
  // framework's own reset ends the source.
  auto c = std::make_unique<ScriptedCodec>();
  c->packets = {{0, false, 4, 48000, 6}, {0, false, 2, 44100, 1}, {0, false, 2, 48000, 2}};
  c->format_change_at_end = true;
  DecoderSource s6(std::move(c));
  std::vector<float> o;
  ASSERT_TRUE(s6.read(o));
  // Six-channel frames begin at 0, 6, 12 and 18; the first two samples of each are kept and the
  // other four are dropped, not mixed in.
  EXPECT_EQ(o, (std::vector<float>{0, 1, 6, 7, 12, 13, 18, 19}));
  EXPECT_EQ(s6.rate(), 48000u);
  o.clear();
  ASSERT_TRUE(s6.read(o));
  EXPECT_EQ(o, (std::vector<float>{0, 0, 1, 1}));
  EXPECT_EQ(s6.rate(), 44100u);
  o.clear();
  ASSERT_TRUE(s6.read(o));
  EXPECT_EQ(o, (std::vector<float>{0, 1, 2, 3}));
  EXPECT_EQ(s6.rate(), 48000u);
  EXPECT_EQ(error_of([&] { s6.read(o); }), "stream changed format");
}

TEST(DecoderSource, SeekDropsFramesUpToTheAskedPosition) {
  // 10.5 s at a time base of 1/44,100; the demuxer lands 1,152 frames early.
  auto owned = std::make_unique<ScriptedCodec>();
  // The reference is taken before the codec is moved into the source. The object itself stays
  // where it is, so the test can go on steering it for as long as src lives.
  ScriptedCodec& codec = *owned;
  codec.seek_asked = 463050;
  codec.seek_reached = 463050 - 1152;
  codec.packets = {{0, false, 1000}, {0, false, 1000}};
  DecoderSource src(std::move(owned));
  src.seek(10.5);
  EXPECT_EQ(codec.got_seconds, 10);
  EXPECT_EQ(codec.got_nanos, 500000000u);
  EXPECT_EQ(codec.resets, 1);
  // 463050 is 10.5 * 44100. One tick of this time base is one frame, so the 1152 ticks between
  // asked and reached are 1152 frames to drop.
  EXPECT_EQ(src.frames_to_skip(), 1152u);
  std::vector<float> out;
  ASSERT_TRUE(src.read(out));  // the first block is dropped whole: a read with nothing
  EXPECT_TRUE(out.empty());
  ASSERT_TRUE(src.read(out));
  // The first block used up 1000 of the 1152 frames, so 152 go from the second and 848 remain. The
  // first value kept is 2 * 152 = 304.
  ASSERT_EQ(out.size(), 2u * (2000 - 1152));
  EXPECT_EQ(out[0], 2.0f * (1152 - 1000));

  // A landing after the asked position, or a track without a time base, drops nothing.
  codec.seek_reached = codec.seek_asked + 10;
  src.seek(1);
  EXPECT_EQ(src.frames_to_skip(), 0u);
  // Nanoseconds that round up to a whole second carry over.
  src.seek(2.9999999999);
  EXPECT_EQ(codec.got_seconds, 3);
  EXPECT_EQ(codec.got_nanos, 0u);

  // The last two are finite but beyond the range of a 64-bit count of seconds, so they have to be
  // refused before any conversion.
  for (double bad : {double(NAN), double(INFINITY), -double(INFINITY), 1e300, -1e19})
    EXPECT_EQ(error_of([&] { src.seek(bad); }), "bad position") << bad;
  codec.seek_fails = true;
  EXPECT_EQ(error_of([&] { src.seek(1); }), "cannot seek: nope");
}

TEST(NativeFile, RateAndNameComeFromTheDecodedAudio) {
  // An HE-AAC file whose track says 22,050 Hz decodes at 44,100 Hz.
  auto owned = std::make_unique<ScriptedCodec>();
  ScriptedCodec& codec = *owned;
  codec.info = {"aac", 0, 1, 22050, 22050, 2};
  codec.name = "HE-AAC";
  // One block each for the read before the seek, for the frames dropped after it, and for the read
  // that checks where playback resumes.
  codec.packets = {{0, false, 2048, 44100, 2}, {0, false, 2048, 44100, 2}, {0, false, 2048, 44100, 2}};
  platform::ffmpeg::NativeAudioFile file(std::move(owned));
  std::vector<float> out;
  ASSERT_TRUE(file.read(out));
  EXPECT_EQ(file.rate(), 44100u);
  EXPECT_EQ(file.describe(), "HE-AAC 44100 Hz 2ch (FFmpeg)");
  // Seeking to 10 s lands 1,024 core frames early: 2,048 decoded frames are dropped, so
  // playback resumes at frame 220,500.
  codec.seek_asked = 220500;
  // Positions count in the track's 22050 Hz, where 10 s is 220500. Decoded audio has twice that
  // rate, so 1024 ticks early means 2048 frames to drop.
  codec.seek_reached = 220500 - 1024;
  file.seek(10);
  EXPECT_EQ(codec.got_seconds, 10);
  out.clear();
  // The second block is dropped whole and this same read goes on to the third. DecoderSource
  // differs: there such a read returns true with nothing added.
  ASSERT_TRUE(file.read(out));
  EXPECT_EQ(out.size(), 2u * 2048);
  EXPECT_EQ(out[0], 0.0f);  // the third block from its start
  EXPECT_FALSE(file.read(out));
  codec.seek_fails = true;
  // The text carries the codec's error number, where DecoderSource passes on its message.
  EXPECT_EQ(error_of([&] { file.seek(1); }), "seek failed (FFmpeg error -1)");

  // A track without channels is already refused by the constructor.
  auto silent = std::make_unique<ScriptedCodec>();
  silent->info.channels = 0;
  EXPECT_EQ(error_of([&] { platform::ffmpeg::NativeAudioFile f(std::move(silent)); }), "no audio in this file");
}

TEST(NativeFile, FormatNames) {
  // The last row pins down the fallback: the MP3 id is neither AAC nor ALAC and still yields
  // "AAC".
  struct {
    int id, profile;
    const char* name;
  } cases[] = {{AV_CODEC_ID_AAC, FF_PROFILE_AAC_LOW, "AAC-LC"}, {AV_CODEC_ID_AAC, FF_PROFILE_AAC_HE, "HE-AAC"},
               {AV_CODEC_ID_AAC, FF_PROFILE_AAC_HE_V2, "HE-AAC v2"}, {AV_CODEC_ID_ALAC, 0, "Apple Lossless"},
               {AV_CODEC_ID_AAC, FF_PROFILE_UNKNOWN, "AAC"}, {AV_CODEC_ID_MP3, 0, "AAC"}};
  for (const auto& c : cases) EXPECT_EQ(platform::ffmpeg::format_name(c.id, c.profile), c.name);
}

namespace {
// An ADTS header for a frame of `length` bytes.
std::string adts(size_t length) {
  // The 13-bit length is spread over three bytes, as 2, 8 and 3 bits. For 300 they are 0, 37 and
  // 4, giving 0x80, 0x25 and 0x9F.
  std::string h = {'\xFF', '\xF1', '\x50', static_cast<char>(0x80 | ((length >> 11) & 3)),
                   static_cast<char>((length >> 3) & 0xFF), static_cast<char>(((length & 7) << 5) | 0x1F), '\xFC'};
  return h;
}
// The length includes the 7 header bytes, so it must be at least 7: frame(9, 'b') carries two
// bytes of content.
std::string frame(size_t length, char fill) { return adts(length) + std::string(length - 7, fill); }
}  // namespace

TEST(DecoderSniff, Table) {
  std::string doctype = "<!DOCTYPE html><html>";
  // A signature outweighs the declared type. Raw AAC counts as found when a second header stands
  // where the first one's length points: with 10 bytes of junk in front, at 10 and at 310. Bare
  // "ID3" decides nothing, so there the type does, in either letter case.
  struct {
    std::string bytes;
    const char* type;
    Route route;
  } cases[] = {
      {"OggS" + std::string(100, 'x'), "audio/aac", Route::General},
      {"fLaC" + std::string(100, 'x'), "audio/aacp", Route::General},
      {std::string(10, 'x') + frame(300, 'a') + frame(300, 'b'), "application/octet-stream", Route::Aac},
      {frame(300, 'a') + std::string(300, 'x'), "application/octet-stream", Route::General},  // a lone header
      {frame(300, 'a') + adts(300).substr(0, 6), "", Route::General},  // the second header too short to count
      {frame(300, 'a').substr(0, 200) + std::string(100, 'x'), "", Route::General},  // length beyond the data
      {"  " + doctype + std::string(400, ' '), "audio/mpeg", Route::WebPage},
      {"<HTML><BODY>" + std::string(300, ' '), "", Route::WebPage},
      {std::string(250, ' ') + "<!DOCTYPE html>", "audio/mpeg", Route::General},  // past byte 256
      {"ID3", "audio/aacp", Route::Aac},
      {"ID3", "", Route::General},
      {"ID3", "AUDIO/AAC", Route::Aac},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 20));
    EXPECT_EQ(sniff(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), c.type), c.route);
  }
}

TEST(DecoderChannels, MappingToStereo) {
  const float s[] = {1, 2, 3, 4, 5, 6, 7};
  struct {
    // Counts samples, not frames: 7 samples of 3 channels are two whole frames and one sample left
    // over. With 0 channels nothing may come out.
    size_t count;
    uint32_t channels;
    std::vector<float> out;
  } cases[] = {
      {3, 1, {1, 1, 2, 2, 3, 3}}, {4, 2, {1, 2, 3, 4}}, {7, 3, {1, 2, 4, 5}},  // trailing part dropped
      {6, 6, {1, 2}},           {7, 0, {}},
  };
  for (const auto& c : cases) {
    // The 9 is there beforehand to show that append_stereo adds to the vector and leaves its
    // contents alone.
    std::vector<float> out = {9};
    append_stereo(out, s, c.count, c.channels);
    std::vector<float> want = {9};
    want.insert(want.end(), c.out.begin(), c.out.end());
    EXPECT_EQ(out, want) << c.channels;
  }
}

TEST(AdtsSplitter, CutsWholeFramesFromAnySplit) {
  // The four bytes of junk must be skipped, and the last frame must come out although no header
  // follows it.
  std::string stream = "junk" + frame(40, 'a') + frame(9, 'b') + frame(300, 'c') + frame(8, 'd');
  std::mt19937 rng(1);
  for (int round = 0; round < 20; ++round) {
    platform::AdtsSplitter split;
    std::vector<std::string> frames;
    std::vector<uint8_t> f;
    size_t pos = 0;
    while (pos < stream.size()) {
      // Pieces of 1 to 50 bytes cut through headers as well as contents, and the 300-byte frame
      // needs at least six of them.
      size_t n = std::min<size_t>(stream.size() - pos, 1 + rng() % 50);
      split.push(reinterpret_cast<const uint8_t*>(stream.data()) + pos, n);
      // One push may complete several of the short frames, so next() is called until it has no
      // more; f is reused for each.
      pos += n;
      while (split.next(f)) frames.emplace_back(f.begin(), f.end());
    }
    EXPECT_EQ(frames, (std::vector<std::string>{frame(40, 'a'), frame(9, 'b'), frame(300, 'c'), frame(8, 'd')}));
  }
}

TEST(ByteReaders, PrefixThenInner) {
  // The prefix has three bytes and the buffer two, so the reads do not line up with the seam. Just
  // the joined text is compared, which leaves the reader free to return a short piece there.
  PrefixedReader r({'a', 'b', 'c'}, std::make_unique<MemoryReader>(std::string("de")));
  uint8_t buf[2];
  std::string got;
  size_t n;
  while ((n = r.read(buf, 2)) > 0) got.append(reinterpret_cast<char*>(buf), n);
  EXPECT_EQ(got, "abcde");
}
