// ICY metadata removal and stream titles.
#include <gtest/gtest.h>

#include <random>

#include "radio/icy.h"

using audio::decoder::ByteReader;
using audio::decoder::MemoryReader;
using radio::icy::IcyReader;

namespace {

// Gives out its bytes in pieces of the given sizes (cycling), as the network would.
class SplitReader : public ByteReader {
 public:
  // splits must not be empty, since read takes a remainder by its size, and a 0 in it would look
  // like the end of the stream.
  SplitReader(std::string bytes, std::vector<size_t> splits) : bytes_(std::move(bytes)), splits_(std::move(splits)) {}
  size_t read(uint8_t* buf, size_t size) override {
    // Each call uses up one split size, even when the buffer or the remaining bytes set the limit.
    // At the end the remainder is 0, which tells the caller the stream is over.
    size_t n = std::min({size, bytes_.size() - pos_, splits_[k_++ % splits_.size()]});
    std::copy_n(bytes_.data() + pos_, n, buf);
    pos_ += n;
    return n;
  }

 private:
  std::string bytes_;
  std::vector<size_t> splits_;
  size_t pos_ = 0, k_ = 0;
};

// Builds a metadata block: a length byte counting units of 16, then the text padded with NULs. A
// text of 28 bytes gives (28 + 15) / 16 = 2, so 32 bytes with 4 NULs.
std::string block(const std::string& text) {
  size_t len = (text.size() + 15) / 16;
  std::string b(1, static_cast<char>(len));
  b += text;
  b.append(len * 16 - text.size(), '\0');
  return b;
}

// What one run through an IcyReader gave; largest is the biggest single read, which shows whether
// reads stop at the blocks.
struct Result {
  std::string audio;
  std::vector<std::string> titles;
  size_t largest = 0;
};

// Reads until a read returns 0, so chunk must be above 0. Errors from the reader pass through to
// the test.
Result drain(std::unique_ptr<ByteReader> inner, uint64_t metaint, size_t chunk) {
  Result r;
  IcyReader icy(std::move(inner), metaint, [&](const std::string& t) { r.titles.push_back(t); });
  std::vector<uint8_t> buf(chunk);
  size_t n;
  while ((n = icy.read(buf.data(), buf.size())) > 0) {
    r.audio.append(reinterpret_cast<char*>(buf.data()), n);
    r.largest = std::max(r.largest, n);
  }
  return r;
}

}  // namespace

TEST(IcyReader, TakesOutBlocksAtEverySplit) {
  const size_t metaint = 40;
  std::string audio, wire;
  const std::vector<std::string> blocks = {
      "StreamTitle='Artist - Song';StreamUrl='';", "StreamTitle='Artist - Song';", "",
      "StreamTitle='Caf\xc3\xa9';",  // UTF-8
      "StreamTitle='Caf\xe9';",      // Latin-1: the same title, no new callback
      "StreamTitle='';", "StreamUrl='x';"};
  for (size_t i = 0; i < blocks.size(); ++i) {
    // A different letter for each interval makes lost, repeated or misplaced bytes show up in the
    // comparison.
    std::string a(metaint, static_cast<char>('a' + i));
    audio += a;
    wire += a + (blocks[i].empty() ? std::string(1, '\0') : block(blocks[i]));
  }
  audio += "tail";
  wire += "tail";
  // Seven blocks give three callbacks: the repeated title, the empty block, the Latin-1 spelling
  // and the block without StreamTitle give none, while a title sent empty is reported.
  const std::vector<std::string> titles = {"Artist - Song", "Caf\xc3\xa9", ""};
  // Each size up to 60 is tried, so cuts fall before, on and inside length bytes and blocks;
  // larger sizes go in steps of 37 to save time.
  for (size_t split = 1; split <= wire.size(); split += (split < 60 ? 1 : 37)) {
    // The buffer runs from 1 to 50 bytes, on both sides of the interval of 40.
    auto r = drain(std::make_unique<SplitReader>(wire, std::vector<size_t>{split, 3, split + 1}), metaint, 1 + split % 50);
    ASSERT_EQ(r.audio, audio) << split;
    ASSERT_EQ(r.titles, titles) << split;
  }
}

TEST(IcyReader, Intervals) {
  // metaint 0 passes everything.
  std::string bytes(5000, 'x');
  // A small value that could pass for a block length must come through as audio.
  bytes[100] = 3;
  EXPECT_EQ(drain(std::make_unique<MemoryReader>(bytes), 0, 4096).audio, bytes);
  // 16,000 between blocks: never more than that per read, never a block byte.
  std::string wire, audio;
  for (int i = 0; i < 3; ++i) {
    std::string a(16000, static_cast<char>('a' + i));
    audio += a;
    wire += a + block("StreamTitle='T" + std::to_string(i) + "';");
  }
  // The buffer is larger than the interval, so it is the reader that has to stop at each block.
  auto r = drain(std::make_unique<MemoryReader>(wire), 16000, 65536);
  EXPECT_EQ(r.audio, audio);
  EXPECT_EQ(r.largest, 16000u);
  EXPECT_EQ(r.titles.size(), 3u);
  // An absurd interval just passes the bytes on until the stream ends.
  EXPECT_EQ(drain(std::make_unique<MemoryReader>(bytes), UINT64_MAX, 4096).audio, bytes);
}

TEST(IcyReader, EndsInsideABlockAreErrors) {
  std::string ok = std::string(10, 'a');  // ends right before a length byte
  EXPECT_EQ(drain(std::make_unique<MemoryReader>(ok), 10, 64).audio, ok);
  // The length byte announces 2 * 16 = 32 bytes but only 12 follow.
  std::string cut = std::string(10, 'a') + "\x02StreamTitle=";
  EXPECT_THROW(drain(std::make_unique<MemoryReader>(cut), 10, 64), audio::decoder::IoError);
}

TEST(IcyTitle, Parsing) {
  using namespace std::string_literals;
  struct {
    std::string block;
    // No value means the block has no StreamTitle at all; an empty string is a title that was sent
    // empty.
    std::optional<std::string> title;
  } cases[] = {
      // Padded with NULs (string literals, so the NULs are part of the block).
      {"StreamTitle='Artist - Song';StreamUrl='';\0\0\0"s, "Artist - Song"},
      {"StreamTitle='Open ended\0\0\0\0"s, "Open ended"},
      {"StreamTitle='Rock 'n' Roll';", "Rock 'n' Roll"},
      {"StreamTitle='Song'", "Song"},
      {"StreamTitle='  Rest of it  ", "Rest of it"},
      {std::string("StreamTitle='A\0B';", 18), "A"},
      {"StreamTitle='\xe9t\xe9';", "\xc3\xa9t\xc3\xa9"},
      {"StreamTitle='';", ""},
      {"StreamUrl='x';", std::nullopt},
  };
  // The title stops at the first NUL, and quotes inside it stay. Without the closing quote and
  // semicolon, a last quote and outer spaces are dropped. Bytes that are not UTF-8 are read as
  // Latin-1.
  for (const auto& c : cases) EXPECT_EQ(radio::icy::parse_title(c.block), c.title) << c.block;
}

TEST(UsefulTitle, Table) {
  struct {
    const char* title;
    const char* station;
    bool useful;
  } cases[] = {
      {"12:00", "Radio", false},           {"  ", "Radio", false},
      {" radio ONE ", "Radio One", false}, {"Radio One - News", "Radio One", true},
      {"\xc3\x89t\xc3\xa9", "\xc3\xa9t\xc3\xa9", true},  // case of a non-ASCII letter differs
      {"\xd0\x9c\xd1\x83\xd0\xb7\xd1\x8b\xd0\xba\xd0\xb0", "", true},  // Cyrillic letters count
      {"Song", "Song", false},
  };
  // A title is of no use without a letter, or when it equals the station's name after trimming and
  // ignoring ASCII case.
  for (const auto& c : cases) EXPECT_EQ(radio::useful_title(c.title, c.station), c.useful) << c.title;
}
