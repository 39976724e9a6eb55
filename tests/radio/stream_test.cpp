// The pure parts of stream opening: playlist recognition and entries, ICY heads.
#include <gtest/gtest.h>

#include "radio/stream.h"

using namespace radio::stream;

// Runs the playlist and head parsing functions on literal inputs, with no network. Each table row
// is one case, and where the code may throw, the caught Error's text is compared in the same
// column as a normal result. The head parser is fed one byte at a time for the table, then once
// with a single oversized buffer.
TEST(StreamPlaylist, Recognition) {
  struct {
    const char* type;
    const char* url;
    bool playlist;
  } cases[] = {
      {"audio/x-mpegurl", "http://a/stream", true},   {"audio/mpeg", "http://a/list.m3u", false},
      {"", "http://a/LIST.PLS", true},                {"application/vnd.apple.mpegURL", "http://a/x", true},
      {"audio/x-scpls", "http://a/x", true},          {"application/pls+xml", "http://a/x", true},
      {"text/plain", "http://a/x.m3u8?token=1", true}, {"text/html", "http://a/x", false},
      {"", "not a url.m3u", false},
  };
  // A known playlist type wins whatever the URL. A type such as audio/mpeg overrules a .m3u path,
  // while an empty type or text/plain leaves the choice to the path, ignoring case and query.
  for (const auto& c : cases) EXPECT_EQ(is_playlist(c.type, c.url), c.playlist) << c.type << " " << c.url;
}

TEST(StreamPlaylist, FirstEntry) {
  struct {
    std::string text;
    const char* result;
  } cases[] = {
      {"[playlist]\nNumberOfEntries=2\nFile1=http://a/1\nFile2=http://a/2\n", "http://a/1"},
      {"#EXTM3U\r\n#EXTINF:-1,Station\r\nstream.mp3\r\n", "http://radio.example/lists/stream.mp3"},
      {"rtsp://a/1\nmms://a/2\n", "the station's playlist is empty"},
      {"Title1=x\nLength1=-1\nfile1 = https://b/x \n", "https://b/x"},
      {"name=value\nkey=x\n", "the station's playlist is empty"},
      {"   \n\n", "the station's playlist is empty"},
      {"http://[::1/\nhttp://ok/\n", "invalid IPv6 address"},  // a bad entry ends the search
  };
  for (const auto& c : cases) {
    std::string got;
    try {
      // The second argument is the base for relative entries: stream.mp3 replaces a.m3u and keeps
      // /lists/.
      got = first_url(c.text, "http://radio.example/lists/a.m3u");
    } catch (const Error& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.result) << c.text;
  }
}

TEST(StreamHead, Legacy) {
  struct {
    std::string head;
    std::string type_or_error;
    uint64_t metaint;
  } cases[] = {
      {"ICY 200 OK\r\nicy-name: x\r\nicy-metaint: 8192\r\ncontent-type: audio/mpeg\r\n\r\nAUDIO", "audio/mpeg", 8192},
      {"HTTP/1.0 200 OK\r\nCONTENT-TYPE:  audio/aacp \r\nIcy-MetaInt: abc\r\n\r\n", "audio/aacp", 0},
      {"HTTP/1.1 200 OK\nContent-Type: a\ncontent-type: b\n no colon\n:empty\n\n", "b", 0},
      {"HTTP/1.0 302 Found\r\nLocation: /x\r\n\r\n", "unexpected answer \"HTTP/1.0 302 Found\"", 0},
      {"ICY 404 \"gone\"\r\n\r\n", "unexpected answer \"ICY 404 \\\"gone\\\"\"", 0},
      {"HTTP/2 200\r\n\r\n", "unexpected answer \"HTTP/2 200\"", 0},
      {"icy-metaint: +16000\r\n", "unexpected answer \"icy-metaint: +16000\"", 0},
  };
  for (const auto& c : cases) {
    HeadParser p;
    std::string got;
    try {
      size_t used = 0;
      // Stopping at done() leaves in used the number of bytes the head took.
      for (size_t i = 0; i < c.head.size() && !p.done(); ++i)
        used += p.feed(reinterpret_cast<const uint8_t*>(c.head.data()) + i, 1);
      got = p.content_type();
      if (c.head.find("AUDIO") != std::string::npos) {
        // The empty line belongs to the head, but not one byte of audio may be swallowed.
        EXPECT_EQ(c.head.substr(used), "AUDIO");
      }
      // Skipped when the parser throws, so the 0 in the error rows is not compared.
      EXPECT_EQ(p.metaint(), c.metaint) << c.head;
    } catch (const Error& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.type_or_error) << c.head;
  }
  // A head without its empty line ends at 32,768 bytes; the rest is audio.
  std::string big = "ICY 200 OK\r\n" + std::string(40000, 'x');
  HeadParser p;
  // 12 + 40,000 bytes are offered in one call and 32,768 taken, which leaves 7,244 to the caller.
  size_t used = p.feed(reinterpret_cast<const uint8_t*>(big.data()), big.size());
  EXPECT_TRUE(p.done());
  EXPECT_EQ(used, 32768u);
}

TEST(StreamHead, MetaintValues) {
  EXPECT_EQ(parse_metaint(" 16000 "), 16000u);
  EXPECT_EQ(parse_metaint("+5"), 5u);
  // Unusable values, overflow included, give 0 instead of an exception.
  EXPECT_EQ(parse_metaint(""), 0u);
  EXPECT_EQ(parse_metaint("-5"), 0u);
  EXPECT_EQ(parse_metaint("99999999999999999999999"), 0u);
  EXPECT_EQ(parse_metaint("12a"), 0u);
}
