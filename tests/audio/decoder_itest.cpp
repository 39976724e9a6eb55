// The decoders over real files and byte streams made by ffmpeg and sox.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <unistd.h>

#include <cstring>
#include <random>

#include "audio/decoder.h"
#include "audio/decoder_fixtures.h"
#include "audio/decoder_sources.h"
#include "platform/aac_stream.h"
#include "platform/ffmpeg_codec.h"

using namespace audio::decoder;
using decoder_test::decode_all;
using decoder_test::fixture;
using decoder_test::frequency;

namespace {

// One row per fixture. Frame counts are stereo frames at the file's own rate, and describe() is
// compared by its beginning, so a row may stop before the channel count or the "(FFmpeg)" ending.
struct FileCase {
  const char* name;
  uint32_t rate;
  long frames;      // expected frame count
  long tolerance;   // 0 = exact; else one codec frame plus priming
  double hz;
  const char* described;  // start of describe()
};

// The upper-case names repeat rows with the same expectations, so the letter case of an extension
// must not matter. The .mkv row expects "flac": the text names the codec, not the container. For
// tone.mp3 the tolerance is 1152 + 1105 = 2257, so 41843 to 46357 frames pass.
const FileCase FILES[] = {
    {"tone_s16.wav", 44100, 44100, 0, 440, "pcm_s16le 44100 Hz (FFmpeg)"},
    {"tone_f32.wav", 48000, 48000, 0, 1000, "pcm_f32le 48000 Hz"},
    {"tone_adpcm.wav", 44100, 44100, 2048, 440, "adpcm_ima_wav 44100 Hz"},
    {"tone.aiff", 44100, 44100, 0, 440, "pcm_s16be 44100 Hz"},
    {"tone.flac", 44100, 44100, 0, 440, "flac 44100 Hz"},
    {"TONE.FLAC", 44100, 44100, 0, 440, "flac 44100 Hz"},
    {"tone.mkv", 44100, 44100, 0, 440, "flac 44100 Hz"},
    {"tone_alac.m4a", 44100, 44100, 0, 440, "Apple Lossless 44100 Hz 2ch (FFmpeg)"},
    {"tone.mp3", 44100, 44100, 1152 + 1105, 440, "mp3 44100 Hz (FFmpeg)"},
    {"tone.ogg", 44100, 44100, 2048, 440, "vorbis 44100 Hz"},
    {"tone.opus", 48000, 48000, 960 + 312, 440, "opus 48000 Hz"},
    {"tone_aac.m4a", 44100, 44100, 1024 + 1024, 440, "AAC-LC 44100 Hz 2ch (FFmpeg)"},
    {"TONE.M4A", 44100, 44100, 1024 + 1024, 440, "AAC-LC 44100 Hz 2ch"},
    {"tone.m4b", 44100, 44100, 1024 + 1024, 440, "AAC-LC 44100 Hz 2ch"},
    {"tone.aac", 44100, 44100, 1024 + 1024, 440, "AAC-LC 44100 Hz 2ch"},
    {"mono.wav", 44100, 44100, 0, 440, "pcm_s16le 44100 Hz"},
};

}  // namespace

TEST(DecoderFiles, EachFormatDecodesToItsTone) {
  for (const auto& c : FILES) {
    SCOPED_TRACE(c.name);
    auto src = open_file(fixture(c.name));
    std::vector<float> out;
    // One block is decoded before rate() is checked, because the rate may come from the decoded
    // audio rather than from the file's header.
    ASSERT_TRUE(src->read(out));
    EXPECT_EQ(src->rate(), c.rate);
    // read() appends, so the first block stays in out and is part of the frame count below.
    while (src->read(out)) {
    }
    long frames = static_cast<long>(out.size() / 2);
    if (c.tolerance == 0) {
      EXPECT_EQ(frames, c.frames);
    } else {
      EXPECT_LE(std::labs(frames - c.frames), c.tolerance) << frames;
    }
    // One percent allows 4.4 Hz at 440 Hz. Both channels are measured, so a silent or missing
    // right channel fails even for mono.wav.
    EXPECT_NEAR(frequency(out, 0, c.rate), c.hz, c.hz * 0.01);
    EXPECT_NEAR(frequency(out, 1, c.rate), c.hz, c.hz * 0.01);
    // rfind with position 0 can match at the start alone, which makes this a prefix test.
    EXPECT_EQ(src->describe().rfind(c.described, 0), 0u) << src->describe();
  }
}

TEST(DecoderFiles, MonoIsDoubled) {
  auto src = open_file(fixture("mono.wav"));
  auto out = decode_all(*src);
  // Without this an empty result would pass, as the loop below would have nothing to compare.
  ASSERT_FALSE(out.empty());
  for (size_t i = 0; i < out.size(); i += 2) ASSERT_EQ(out[i], out[i + 1]) << i;
}

TEST(DecoderFiles, SurroundKeepsFrontLeftAndRight) {
  // The two kept channels carry different tones, so swapping them would show up as 500 Hz on the
  // left and 300 Hz on the right.
  for (const char* name : {"surround.wav", "surround.m4a"}) {
    SCOPED_TRACE(name);
    auto src = open_file(fixture(name));
    auto out = decode_all(*src);
    EXPECT_EQ(src->rate(), 48000u);
    EXPECT_NEAR(frequency(out, 0, 48000), 300, 3);
    EXPECT_NEAR(frequency(out, 1, 48000), 500, 5);
  }
}

// The ramp files carry their own frame number in the samples: left holds the number modulo 32768,
// right how many times 32768 fits. Position 3.25 s is frame 143325 = 4 * 32768 + 12253, so left
// reads 12253/32768 and right 4/32768. A seek that is off by a single frame is therefore visible.
TEST(DecoderFiles, SeekIsExactForLosslessFormats) {
  for (const char* name : {"ramp.wav", "ramp.flac"}) {
    // The last position is frame 1. A block has been read by then, so the source has to go back to
    // reach it.
    for (double pos : {3.25, 0.5, 4.0, 1.0 / 44100}) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(pos));
      auto src = open_file(fixture(name));
      std::vector<float> out;
      ASSERT_TRUE(src->read(out));
      src->seek(pos);
      // read() appends; without clearing, out[0] would still be the file's first frame and not the
      // one after the seek.
      out.clear();
      ASSERT_TRUE(src->read(out));
      ASSERT_GE(out.size(), 2u);
      long frame = std::lround(out[0] * 32768) + 32768L * std::lround(out[1] * 32768);
      EXPECT_EQ(frame, std::lround(pos * 44100));
      // The following frames go on from there.
      long next = std::lround(out[2] * 32768) + 32768L * std::lround(out[3] * 32768);
      EXPECT_EQ(next, frame + 1);
    }
  }
}

TEST(DecoderFiles, SeekIsWithinOneCodecFrameForLossyFormats) {
  struct {
    const char* name;
    uint32_t rate;
    long tolerance;
  } cases[] = {{"long.mp3", 44100, 1152 + 1105}, {"long.ogg", 44100, 2048},
               {"long.opus", 48000, 960 + 312}, {"long.m4a", 44100, 2048}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto src = open_file(fixture(c.name));
    std::vector<float> out;
    // Decoding has to be under way before the seek, so that leftovers of the earlier position
    // would be noticed in the count or the tone.
    ASSERT_TRUE(src->read(out));
    src->seek(2.0);
    auto rest = decode_all(*src);
    // 5 s in all, so 3 s remain after the seek.
    EXPECT_LE(std::labs(static_cast<long>(rest.size() / 2) - 3L * c.rate), c.tolerance) << rest.size() / 2;
    EXPECT_NEAR(frequency(rest, 0, c.rate), 440, 4.4);
  }
}

TEST(DecoderFiles, RefusalsAndFileErrors) {
  testsupport::TempDir dir;
  testsupport::write_file(dir / "plain", "x");
  // Named pipes without a writer: opening one for reading would wait for ever.
  for (const char* pipe : {"pipe.mp3", "pipe.m4a"}) ASSERT_EQ(::mkfifo((dir / pipe).c_str(), 0600), 0);
  // The texts are compared whole, and the wording depends on the route: a missing .flac is "file
  // not found", while a missing .m4a carries FFmpeg's error number. Joining the folder with an
  // empty name yields the folder itself, and "plain" is a regular file used as if it were a
  // folder, which gives the two system errors.
  struct {
    std::filesystem::path path;
    const char* text;
  } cases[] = {
      {fixture("song.M4P"), "this file is copy-protected"},
      {fixture("tone.m4p"), "this file is copy-protected"},
      {dir / "missing.flac", "file not found"},
      {dir / "missing.m4a", "open file failed (FFmpeg error -2)"},
      {dir.path() / "", "Is a directory (os error 21)"},
      {dir / "plain" / "x.mp3", "Not a directory (os error 20)"},
      {fixture("noaudio.mkv"), "no audio track"},
      {dir / "pipe.mp3", "not a regular file"},
      {dir / "pipe.m4a", "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    try {
      open_file(c.path);
      // ADD_FAILURE does not end the test, so the remaining rows still run after one file opens
      // unexpectedly.
      ADD_FAILURE() << "opened";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
}

TEST(DecoderFiles, PathsAreOurs) {
  // Names FFmpeg would read as addresses, and bytes that are not UTF-8, open as plain files.
  testsupport::TempDir dir;
  // As an address, the first name would ask FFmpeg to join two files. The count below expects the
  // 44100 frames of a single tone.flac, so it shows that the name was taken literally.
  for (std::string name : {std::string("concat:tone.flac|tone.flac"), std::string("file:\xff\xfe.flac")}) {
    std::filesystem::path p = dir / name;
    std::filesystem::copy_file(fixture("tone.flac"), p);
    auto out = decode_all(*open_file(p));
    EXPECT_EQ(out.size(), 2u * 44100);
  }
}

TEST(DecoderFiles, DamagedFilesEndWithoutCrashing) {
  // A fixed seed makes every run damage the same bytes, so a failure can be repeated.
  std::mt19937 rng(7);
  for (const char* name : {"tone.mp3", "tone.flac", "tone.ogg", "tone_aac.m4a", "tone.opus", "tone.mkv",
                           "tone.aac", "tone_alac.m4a", "tone.aiff", "tone_adpcm.wav", "noise.mp3"}) {
    std::string bytes = testsupport::read_file(fixture(name));
    testsupport::TempDir dir;
    for (int round = 0; round < 6; ++round) {
      std::string bad = bytes;
      // Odd rounds cut the file at a random length, possibly to nothing. Even rounds overwrite 40
      // bytes beyond the first 64, leaving the signature at the start intact so that the damage
      // reaches the decoders. The modulo needs fixtures longer than 64 bytes.
      if (round % 2) {
        bad.resize(rng() % bad.size());
      } else {
        for (int i = 0; i < 40; ++i) bad[64 + rng() % (bad.size() - 64)] = static_cast<char>(rng());
      }
      // The round number goes in front so that the extension survives: "3-tone.mp3" is still
      // opened as an MP3.
      auto p = dir / (std::to_string(round) + "-" + name);
      testsupport::write_file(p, bad);
      // Opening, decoding or throwing a standard exception are all accepted here; what fails the
      // test is a crash or an exception of another kind.
      try {
        auto src = open_file(p);
        // The limit stops a damaged file from decoding on for long. decode_all checks it between
        // reads, so the last block may go past it.
        decode_all(*src, 200000);
      } catch (const std::exception&) {
      }
    }
  }
}

// ---- station streams

namespace {
// Handing over bare bytes leaves the file name out of it: the source has just the content and the
// declared type to go by.
std::unique_ptr<ByteReader> bytes_of(const std::string& name) {
  return std::make_unique<MemoryReader>(testsupport::read_file(fixture(name)));
}

// Hands out its bytes in small uneven pieces, as a network would.
class DripReader : public ByteReader {
 public:
  DripReader(std::string bytes, unsigned seed) : bytes_(std::move(bytes)), rng_(seed) {}
  size_t read(uint8_t* buf, size_t size) override {
    // A piece is 1 to 700 bytes, cut down to the buffer and to what is left. Once everything is
    // handed out the middle term is 0, and that 0 is the end of the stream.
    size_t n = std::min({size, bytes_.size() - pos_, static_cast<size_t>(1 + rng_() % 700)});
    std::copy_n(bytes_.data() + pos_, n, buf);
    pos_ += n;
    return n;
  }

 private:
  std::string bytes_;
  size_t pos_ = 0;
  std::mt19937 rng_;
};

// Throws on the first read, so the error meets open_stream itself and not a later decode.
class FailingReader : public ByteReader {
 public:
  size_t read(uint8_t*, size_t) override { throw IoError("the station stopped sending", IoError::Kind::TimedOut); }
};
}  // namespace

TEST(DecoderStreams, ChoosesTheDecoderFromTheBytes) {
  // The declared types are partly wrong, empty or meaningless on purpose: the Ogg file is
  // announced as AAC, and the raw AAC has to be recognised by its frame headers.
  struct {
    const char* name;
    const char* type;
    const char* described;
  } cases[] = {
      {"tone.mp3", "audio/mpeg", "mp3 44100 Hz (FFmpeg)"},
      {"tone.ogg", "audio/aac", "vorbis 44100 Hz (FFmpeg)"},  // OggS wins over the type
      {"tone.opus", "", "opus 48000 Hz (FFmpeg)"},
      {"tone.flac", "application/octet-stream", "flac 44100 Hz (FFmpeg)"},
      {"tone.aac", "application/octet-stream", "AAC-LC 44100 Hz 2ch (FFmpeg)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = testsupport::read_file(fixture(c.name));
    // Pieces of at most 700 bytes make the sniffer gather its data over several reads, and the
    // bytes it looked at must still reach the decoder.
    auto src = open_stream(std::make_unique<DripReader>(bytes, 3), c.type);
    auto out = decode_all(*src);
    EXPECT_EQ(src->describe(), c.described);
    // The margin of 2300 frames covers the largest of the codec delays, the MP3 one of 1152 + 1105
    // = 2257.
    EXPECT_NEAR(static_cast<double>(out.size() / 2), c.name == std::string("tone.opus") ? 48000 : 44100, 2300);
    EXPECT_NEAR(frequency(out, 0, src->rate()), 440, 4.4);
  }
}

TEST(DecoderStreams, SurroundAacKeepsFrontLeftAndRight) {
  auto src = open_stream(bytes_of("surround.aac"), "audio/aac");
  auto out = decode_all(*src);
  // The description counts the channels of the stream, six, although the samples handed out are
  // stereo.
  EXPECT_EQ(src->describe(), "AAC-LC 48000 Hz 6ch (FFmpeg)");
  EXPECT_NEAR(frequency(out, 0, 48000), 300, 3);
  EXPECT_NEAR(frequency(out, 1, 48000), 500, 5);
  // A station stream is read forward only, so seeking is refused with an Error instead of being
  // ignored.
  EXPECT_THROW(src->seek(1), Error);
  try {
    src->seek(0);
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "this can't be rewound or skipped through");
  }
}

TEST(DecoderStreams, Failures) {
  std::string page = "<!DOCTYPE HTML PUBLIC>\n<html><body>Not here</body></html>" + std::string(9000, ' ');
  struct {
    std::unique_ptr<ByteReader> reader;
    const char* text;
  } cases[] = {
      {std::make_unique<MemoryReader>(std::string()), "the station sent no data"},
      {std::make_unique<FailingReader>(), "stream: the station stopped sending"},
      {std::make_unique<MemoryReader>(page), "the station sent a web page instead of audio"},
  };
  // The rows are taken by non-const reference because each reader is moved out of its row, which
  // can therefore be used once.
  for (auto& c : cases) {
    try {
      open_stream(std::move(c.reader), "audio/mpeg");
      ADD_FAILURE() << "opened";
    } catch (const Error& e) {
      // A reader's error during opening gains the prefix "stream: ". The breaking streams further
      // down expect the same text without it.
      EXPECT_STREQ(e.what(), c.text);
    }
  }
  // A stream that breaks while playing passes the reader's text on.
  class Breaking : public ByteReader {
   public:
    explicit Breaking(std::string b) : inner_(b) {}
    // Turns the quiet end of the inner reader into an IoError, as when a station falls silent. The
    // pieces of at most 1000 bytes let audio be decoded before the break.
    size_t read(uint8_t* buf, size_t size) override {
      size_t n = inner_.read(buf, std::min<size_t>(size, 1000));
      if (n == 0) throw IoError("the station stopped sending", IoError::Kind::TimedOut);
      return n;
    }
    MemoryReader inner_;
  };
  for (const char* name : {"tone.mp3", "tone.aac"}) {
    std::string bytes = testsupport::read_file(fixture(name));
    // Half a file is enough to open the stream, so the break comes during decode_all. open_stream
    // stands outside the try block, and an error there would fail the test.
    bytes.resize(bytes.size() / 2);
    auto src = open_stream(std::make_unique<Breaking>(bytes), "");
    try {
      decode_all(*src);
      ADD_FAILURE() << "ended quietly";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "the station stopped sending") << name;
    }
  }
}

// Reads a source to its end: the stereo samples before its rate first changed, and after.
std::pair<std::vector<float>, std::vector<float>> split_at_rate_change(PcmSource& src) {
  std::vector<float> first, second, block;
  uint32_t first_rate = 0;
  for (bool more = true; more;) {
    block.clear();
    more = src.read(block);
    // The first rate is taken with the first samples, as rate() may report a declared value before
    // that. Until then first_rate is 0 and an empty block goes to second, which adds nothing.
    if (!first_rate && !block.empty()) first_rate = src.rate();
    // A block is sorted by the rate in force after its read, which relies on one read not mixing
    // two rates. A later return to the first rate would be added to first again.
    auto& to = src.rate() == first_rate ? first : second;
    to.insert(to.end(), block.begin(), block.end());
  }
  return {first, second};
}

// Chained Ogg, as a radio server sends it when its source changes: the second part's new
// headers come in-band and the decoder takes them, so it plays on at its own rate.
TEST(DecoderStreams, ChainedOggWithNewParametersPlaysThrough) {
  auto src = open_stream(bytes_of("chained.ogg"), "application/ogg");
  auto [first, second] = split_at_rate_change(*src);
  // After the end the source still reports the rate of its last part.
  EXPECT_EQ(src->rate(), 22050u);
  // Both parts last a second: 44100 frames at 44.1 kHz, then 22050 frames at 22.05 kHz.
  EXPECT_NEAR(static_cast<double>(first.size() / 2), 44100, 2048);
  EXPECT_NEAR(static_cast<double>(second.size() / 2), 22050, 2048);
  // The tone is measured at the new rate; taken as 44100 Hz, the same samples would read 1760 Hz.
  EXPECT_NEAR(frequency(second, 1, 22050), 880, 5);
}

// Two MP3 files back to back: mono at 22.05 kHz, then stereo at 44.1 kHz. FFmpeg decodes
// both; the source hands each part on at its own rate.
TEST(DecoderStreams, AnMp3ChangingRateAndChannelsPlaysThrough) {
  // The same bytes go through both ways in, the sniffed stream and the named file, and must give
  // the same result.
  for (bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "stream" : "file");
    auto src = stream ? open_stream(bytes_of("mono_then_stereo.mp3"), "audio/mpeg")
                      : open_file(fixture("mono_then_stereo.mp3"));
    auto [first, second] = split_at_rate_change(*src);
    EXPECT_EQ(src->rate(), 44100u);
    // (Without gapless tags each part keeps the encoder's delay and padding.)
    EXPECT_NEAR(static_cast<double>(first.size() / 2), 22050, 3072);
    EXPECT_NEAR(static_cast<double>(second.size() / 2), 44100, 3072);
    EXPECT_NEAR(frequency(first, 0, 22050), 880, 5);
    EXPECT_NEAR(frequency(second, 1, 44100), 440, 5);
  }
}

TEST(AacStream, RandomSplitsGiveTheSameSamples) {
  std::string bytes = testsupport::read_file(fixture("tone.aac"));
  // Seed 0 pushes the whole file at once and serves as the reference; other seeds push 1 to 900
  // bytes at a time, after a first piece of 5 bytes, which is shorter than an ADTS header.
  auto decode = [&](unsigned seed) {
    auto aac = platform::ffmpeg::AacDecoder::open();
    std::mt19937 rng(seed);
    std::vector<float> out;
    size_t pos = 0;
    bool first = true;
    while (pos < bytes.size()) {
      size_t n = std::min<size_t>(bytes.size() - pos, seed == 0 ? bytes.size() : 1 + rng() % 900);
      if (first && seed != 0) n = 5;  // less than a frame: nothing yet, and no error
      aac->push(reinterpret_cast<const uint8_t*>(bytes.data()) + pos, n);
      pos += n;
      size_t before = out.size();
      // pull() appends whatever is ready after each push, so out grows in playing order.
      aac->pull(out);
      if (first && seed != 0) {
        EXPECT_EQ(out.size(), before);
      }
      first = false;
    }
    EXPECT_EQ(aac->rate(), 44100u);
    EXPECT_EQ(aac->channels(), 2u);
    return out;
  };
  auto whole = decode(0);
  // 80000 values are 40000 of the tone's roughly 44100 frames. The check keeps two empty results
  // from counting as equal.
  ASSERT_GT(whole.size(), 80000u);
  // The samples are compared exactly: the decoder must get the same frames however the bytes were
  // cut, so not even rounding may differ.
  for (unsigned seed : {1u, 2u, 3u}) EXPECT_EQ(decode(seed), whole) << seed;
}

namespace {

// Zeros, as many as `total`, counting what was read.
class Zeros : public ByteReader {
 public:
  // The counter is shared because the reader is moved into the source, after which the test has no
  // other way to see how much was read.
  Zeros(uint64_t total, std::shared_ptr<uint64_t> count) : left_(total), count_(std::move(count)) {}
  size_t read(uint8_t* buf, size_t size) override {
    // The minimum is taken in 64 bits before narrowing; the result is at most size, so the cast
    // loses nothing.
    const size_t n = size_t(std::min<uint64_t>(size, left_));
    std::memset(buf, 0, n);
    left_ -= n;
    *count_ += n;
    return n;
  }

 private:
  uint64_t left_;
  std::shared_ptr<uint64_t> count_;
};

}  // namespace

// Input without a single frame is read only up to the opening budget (plus the sniffing
// and the decoder's own buffer), not for as long as it lasts: a named MP3 of zeros and an
// AAC station sending zeros both end with the probe's error.
TEST(DecoderFiles, ZerosAreReadOnlyUpToTheOpeningBudget) {
  // 1 GiB is far more than the bound, so a source that read on to the end would miss it clearly.
  constexpr uint64_t LOTS = 1ull << 30;
  const uint64_t bound = uint64_t(platform::ffmpeg::OPENING_BUDGET) + (1 << 20);
  const std::string refused = "unrecognised audio format: Invalid data found when processing input";
  {
    auto count = std::make_shared<uint64_t>(0);
    try {
      // The format is given by name, so no sniffing takes place and the error already comes from
      // open().
      DecoderSource::open(std::make_unique<Zeros>(LOTS, count), "mp3");
      ADD_FAILURE() << "opened";
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), refused);
    }
    EXPECT_LE(*count, bound);
  }
  {
    auto count = std::make_shared<uint64_t>(0);
    // Zeros match no signature, so the declared type chooses AAC and opening succeeds. The refusal
    // comes from read(), which is why this line stands outside the try block.
    auto src = open_stream(std::make_unique<Zeros>(LOTS, count), "audio/aac");
    std::vector<float> out;
    try {
      while (src->read(out)) {
      }
      ADD_FAILURE() << "ended without an error";
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), refused);
    }
    EXPECT_LE(*count, bound);
  }
  // A sparse file of zeros named ".mp3": refused at once, not read whole.
  testsupport::TempDir dir;
  testsupport::write_file(dir / "zeros.mp3", "");
  // truncate() extends the empty file to 2 GiB without writing data. The cast comes before the
  // shift because 2 << 30 does not fit in an int.
  ASSERT_EQ(::truncate((dir / "zeros.mp3").c_str(), off_t(2) << 30), 0);
  try {
    open_file(dir / "zeros.mp3");
    ADD_FAILURE() << "opened";
  } catch (const Error& e) {
    EXPECT_EQ(e.what(), refused);
  }
}
