// Station streams against the loopback station lab: HTTP with ICY titles, legacy servers,
// playlists, redirects, failures, stalls and HLS.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "audio/decoder.h"
#include "radio/hls.h"
#include "radio/station_lab.h"
#include "radio/stream.h"
#include "radio/ts.h"

using namespace radio::stream;
using Clock = std::chrono::steady_clock;

namespace {

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

std::string percent(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (isalnum(c) || c == '.' || c == '-' || c == '_') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// Reads up to `n` bytes (fewer at the end of the stream).
std::string take(audio::decoder::ByteReader& r, size_t n) {
  std::string out;
  uint8_t buf[4096];
  while (out.size() < n) {
    size_t got = r.read(buf, std::min(sizeof buf, n - out.size()));
    if (!got) break;
    out.append(reinterpret_cast<char*>(buf), got);
  }
  return out;
}

struct Titles {
  std::mutex m;
  std::vector<std::string> seen;
  TitleCallback callback() {
    return [this](const std::string& t) {
      std::lock_guard lock(m);
      seen.push_back(t);
    };
  }
};

}  // namespace

TEST(StationStream, IcyTitlesOverHttpAndLegacy) {
  station_lab::Lab lab;
  for (const char* path : {"/icy?metaint=8000&titles=Caf%C3%A9 - Song|Next One", "/legacy?metaint=8000&titles=Old%20Server"}) {
    SCOPED_TRACE(path);
    Titles titles;
    Opened o = open(lab.url(path), titles.callback());
    EXPECT_EQ(o.content_type, "audio/mpeg");
    // The audio is the looped MP3 file, with no metadata left in it.
    std::string audio = take(*o.reader, 60000);
    std::string mp3 = testsupport::read_file(decoder_test::fixture("long.mp3"));
    ASSERT_EQ(audio.size(), 60000u);
    EXPECT_EQ(audio.substr(0, 16000), mp3.substr(0, 16000));
    if (std::string(path).find("legacy") == std::string::npos) {
      // Seven blocks in 60,000 bytes, each title twice in a row.
      EXPECT_EQ(titles.seen, (std::vector<std::string>{"Caf\xc3\xa9 - Song", "Next One", "Caf\xc3\xa9 - Song", "Next One"}));
    } else {
      EXPECT_EQ(titles.seen, std::vector<std::string>{"Old Server"});
    }
  }
}

// What a station server sees of us: the lab logs every request head.
TEST(StationStream, RequestHeads) {
  station_lab::Lab lab;
  const std::string host = "127.0.0.1:" + std::to_string(lab.port());
  open(lab.url("/icy?metaint=8000&titles=A"), nullptr);
  open(lab.url("/legacy?metaint=8000&titles=B"), nullptr);
  auto heads = lab.heads();
  // /icy, then /legacy twice: curl's attempt (refused: not HTTP) and the raw ICY request.
  ASSERT_EQ(heads.size(), 3u);
  EXPECT_EQ(heads[0].line, "GET /icy?metaint=8000&titles=A HTTP/1.1");
  EXPECT_EQ(heads[1].line, "GET /legacy?metaint=8000&titles=B HTTP/1.1");
  EXPECT_EQ(heads[2].line, "GET /legacy?metaint=8000&titles=B HTTP/1.0");
  for (const auto& h : heads) {
    SCOPED_TRACE(h.line);
    EXPECT_EQ(h.header("User-Agent"), "VantuRadio/1.0.9");
    EXPECT_EQ(h.header("Icy-MetaData"), "1");
    EXPECT_EQ(h.header("Host"), host);
  }
  // The legacy request is written by hand: exactly these lines, in this order.
  std::vector<std::pair<std::string, std::string>> legacy = {
      {"Host", host}, {"User-Agent", "VantuRadio/1.0.9"}, {"Icy-MetaData", "1"}, {"Connection", "close"}};
  EXPECT_EQ(heads[2].headers, legacy);
}

TEST(StationStream, DecodesWhatItOpens) {
  station_lab::Lab lab;
  Opened o = open(lab.url("/icy?metaint=4000&titles=A"), nullptr);
  auto src = audio::decoder::open_stream(std::move(o.reader), o.content_type);
  std::vector<float> out;
  while (out.size() < 2 * 44100 * 2 && src->read(out)) {
  }
  EXPECT_EQ(src->rate(), 44100u);
  EXPECT_NEAR(decoder_test::frequency(out, 0, 44100), 440, 5);
}

namespace {
// Counts the bytes its inner reader hands out.
class Counting : public audio::decoder::ByteReader {
 public:
  Counting(std::unique_ptr<audio::decoder::ByteReader> inner, std::shared_ptr<std::atomic<size_t>> count)
      : inner_(std::move(inner)), count_(std::move(count)) {}
  size_t read(uint8_t* buf, size_t size) override {
    size_t n = inner_->read(buf, size);
    *count_ += n;
    return n;
  }

 private:
  std::unique_ptr<audio::decoder::ByteReader> inner_;
  std::shared_ptr<std::atomic<size_t>> count_;
};
}  // namespace

// A real server joins its stream mid-frame and, after a burst, sends at the bit rate: the
// decoder must not wait for much more than the burst before it starts.
TEST(StationStream, StartsSoonOnAPacedStreamJoinedMidFrame) {
  station_lab::Lab lab;
  constexpr size_t BURST = 65536;
  for (const char* path : {"/live?file=long.mp3&kbps=128", "/live?file=long.aac&kbps=128&type=audio/aac"}) {
    SCOPED_TRACE(path);
    Opened o = open(lab.url(path), nullptr);
    auto count = std::make_shared<std::atomic<size_t>>(0);
    auto src = audio::decoder::open_stream(std::make_unique<Counting>(std::move(o.reader), count), o.content_type);
    // A few frames past the burst at most (128 kbit/s frames are 418 bytes of MP3, about
    // 370 of AAC).
    EXPECT_LE(count->load(), BURST + 8 * 418);
    std::vector<float> out;
    while (out.empty() && src->read(out)) {
    }
    EXPECT_FALSE(out.empty());
    EXPECT_LE(count->load(), BURST + 8 * 418);
    EXPECT_EQ(src->rate(), 44100u);
    // Joined mid-frame, it still decodes the tone.
    while (out.size() < 2 * 44100 && src->read(out)) {
    }
    EXPECT_NEAR(decoder_test::frequency(out, 0, 44100), 440, 5);
  }
}

TEST(StationStream, PlaylistsAndRedirects) {
  station_lab::Lab lab;
  const std::string stream = lab.url("/icy");
  const std::string pls = "[playlist]\nNumberOfEntries=1\nFile1=" + stream + "\n";
  const std::string list3 = lab.url("/list?type=audio/x-scpls&body=" + percent(pls));
  const std::string list2 = lab.url("/list?body=" + percent("#EXTM3U\n" + list3 + "\n"));
  const std::string list1 = lab.url("/list?body=" + percent(list2 + "\n"));
  const std::string list0 = lab.url("/list?body=" + percent(list1 + "\n"));
  // Three playlists and the stream: four connections.
  EXPECT_EQ(take(*open(list1, nullptr).reader, 100).size(), 100u);
  EXPECT_EQ(error_of([&] { open(list0, nullptr); }), "too many nested playlists");
  // Relative entries resolve against the address after redirects.
  EXPECT_EQ(take(*open(lab.url("/redirect?to=/sub/list.m3u"), nullptr).reader, 100).size(), 100u);
  // A legacy server's relative entries resolve against the address asked for.
  EXPECT_EQ(take(*open(lab.url("/legacy-list"), nullptr).reader, 100).size(), 100u);
  // Redirect chains are followed; entries of other schemes are skipped.
  EXPECT_EQ(take(*open(lab.url("/chain?n=4&to=" + percent(list3)), nullptr).reader, 100).size(), 100u);
  EXPECT_EQ(error_of([&] { open(lab.url("/list?body=" + percent("rtsp://a/1\nmms://b/2\n")), nullptr); }),
            "the station's playlist is empty");
  // Only the first 262,144 bytes of a playlist count: an entry ending right at the cap is
  // whole, one past it is not seen.
  EXPECT_EQ(error_of([&] { open(lab.url("/big-list"), nullptr); }), "the station's playlist is empty");
  EXPECT_EQ(take(*open(lab.url("/big-list?entry=" + percent(lab.url("/icy"))), nullptr).reader, 100).size(), 100u);
}

TEST(StationStream, Failures) {
  station_lab::Lab lab;
  const std::string port = std::to_string(lab.port());
  struct {
    std::string address;
    std::string text;
  } cases[] = {
      {lab.url("/legacy-302"),
       "the station answered 404 Not Found (legacy: unexpected answer \"HTTP/1.0 302 Found\")"},
      {lab.url("/status?code=404"),
       "the station answered 404 Not Found (legacy: unexpected answer \"HTTP/1.0 404 Not Found\")"},
      {"https://127.0.0.1:" + port + "/icy", "SSL connect error"},  // no legacy attempt
      {"file:///etc/passwd", "Unsupported protocol"},
      {"gopher://127.0.0.1:" + port + "/", "Unsupported protocol"},
  };
  for (const auto& c : cases) {
    std::string got = error_of([&] { open(c.address, nullptr); });
    if (c.text.find("(legacy: ") != std::string::npos) {
      // Both attempts, each said once.
      EXPECT_EQ(got, c.text) << c.address;
    } else {
      EXPECT_EQ(got.substr(0, c.text.size()), c.text) << c.address;
      EXPECT_EQ(got.find("legacy"), std::string::npos) << got;  // no legacy attempt
    }
  }
  std::string loop = error_of([&] { open(lab.url("/loop"), nullptr); });
  EXPECT_NE(loop.find("Maximum (10) redirects followed"), std::string::npos) << loop;
  EXPECT_NE(loop.find("(legacy: unexpected answer \"HTTP/1.0 302 Found\")"), std::string::npos) << loop;
  std::string to_file = error_of([&] { open(lab.url("/redirect?to=file:///etc/passwd"), nullptr); });
  EXPECT_NE(to_file.find("Protocol \"file\" not supported"), std::string::npos) << to_file;
  // A web page reaches the decoder, which refuses it.
  Opened html = open(lab.url("/html"), nullptr);
  EXPECT_EQ(error_of([&] { audio::decoder::open_stream(std::move(html.reader), html.content_type); }),
            "the station sent a web page instead of audio");
  // Nothing listening: both attempts fail.
  std::string refused = error_of([&] { open("http://127.0.0.1:1/", nullptr); });
  EXPECT_NE(refused.find("(legacy: Connection refused (os error 111))"), std::string::npos) << refused;
}

TEST(StationStream, DropEndsTheStream) {
  station_lab::Lab lab;
  Opened o = open(lab.url("/drop?after=30000"), nullptr);
  EXPECT_EQ(take(*o.reader, 100000).size(), 30000u);
  uint8_t b;
  EXPECT_EQ(o.reader->read(&b, 1), 0u);
}

TEST(StationStream, StallsTimeOut) {
  station_lab::Lab lab;
  Opened o = open(lab.url("/stall?after=5000"), nullptr);
  EXPECT_EQ(take(*o.reader, 5000).size(), 5000u);
  auto start = Clock::now();
  try {
    uint8_t b;
    o.reader->read(&b, 1);
    ADD_FAILURE() << "read";
  } catch (const audio::decoder::IoError& e) {
    EXPECT_STREQ(e.what(), "the station stopped sending");
    EXPECT_EQ(e.kind(), audio::decoder::IoError::Kind::TimedOut);
  }
  auto waited = Clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(9900));
  EXPECT_LT(waited, std::chrono::seconds(60));
}

TEST(StationStream, SilentHeadsAndDrippingPlaylistsGiveUp) {
  station_lab::Lab lab;
  auto start = Clock::now();
  std::string head = error_of([&] { open(lab.url("/slowhead"), nullptr); });
  EXPECT_EQ(head.rfind("the station did not answer within 10 seconds", 0), 0u) << head;
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(9900));
  start = Clock::now();
  std::string drip = error_of([&] { open(lab.url("/drip?every=0.5"), nullptr); });
  EXPECT_EQ(drip, "the station stopped sending");
  auto waited = Clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(14900));
  EXPECT_LT(waited, std::chrono::seconds(90));
}

TEST(StationHls, FollowsTheLivePlaylist) {
  // Segment addresses resolve against where the media playlist was found after redirects.
  for (const char* path : {"/hls/master.m3u8", "/hls/moved.m3u8", "/hls/moved-master.m3u8"}) {
    SCOPED_TRACE(path);
    station_lab::Lab lab;  // a fresh live playlist each time
    Titles titles;
    Opened o = open(lab.url(path), titles.callback());
    EXPECT_EQ(o.content_type, "");
    // Five segments at first: the live start is segment 2; then one more per reload.
    std::string expected;
    for (int n = 2; n <= 7; ++n)
      expected += radio::ts::audio(testsupport::read_file(decoder_test::fixture("seg" + std::to_string(n) + ".ts")));
    std::string got = take(*o.reader, expected.size());
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    EXPECT_TRUE(titles.seen.empty());
  }
}

TEST(StationHls, DecodesToTheSegmentTones) {
  station_lab::Lab lab;
  Opened o = open(lab.url("/hls/master.m3u8"), nullptr);
  auto src = audio::decoder::open_stream(std::move(o.reader), o.content_type);
  std::vector<float> out;
  while (out.size() < 2 * 44100 * 4 && src->read(out)) {
  }
  // Windows of 4,096 frames, each near one segment's tone; runs of three or more windows
  // of the same tone are the segments (the joins between segments give odd windows).
  std::vector<std::pair<int, int>> runs;
  for (size_t at = 0; at + 4096 <= out.size() / 2; at += 4096) {
    std::vector<float> w(out.begin() + 2 * at, out.begin() + 2 * (at + 4096));
    int hz = static_cast<int>(std::lround(decoder_test::frequency(w, 0, 44100) / 100.0) * 100);
    if (runs.empty() || runs.back().first != hz) runs.push_back({hz, 0});
    ++runs.back().second;
  }
  std::vector<int> steady;
  for (auto [hz, count] : runs)
    if (count >= 3) steady.push_back(hz);
  ASSERT_GE(steady.size(), 3u);
  EXPECT_EQ(steady[0], 500);  // segment 2
  for (size_t i = 1; i < steady.size(); ++i) EXPECT_EQ(steady[i], steady[i - 1] + 100) << i;
}

TEST(StationHls, AMasterLeadingToAnotherMasterFails) {
  station_lab::Lab lab;
  EXPECT_EQ(error_of([&] { open(lab.url("/hls/nested-master.m3u8"), nullptr); }),
            "the station lists only other playlists");
}

TEST(StationHls, ToleratesThreeFailedReloads) {
  station_lab::Lab lab;
  testing::internal::CaptureStderr();
  auto segment = [](int n) {
    return radio::ts::audio(testsupport::read_file(decoder_test::fixture("seg" + std::to_string(n) + ".ts")));
  };
  {
    Opened o = open(lab.url("/hls/failing.m3u8?fail=3"), nullptr);
    std::string expected = segment(2) + segment(3) + segment(4) + segment(5);
    EXPECT_TRUE(take(*o.reader, expected.size()) == expected);
  }
  {
    // A good reload in between starts the count afresh.
    Opened o = open(lab.url("/hls/failing.m3u8?fails=1,2,3,5,6,7"), nullptr);
    std::string expected = segment(2) + segment(3) + segment(4) + segment(5) + segment(6);
    EXPECT_TRUE(take(*o.reader, expected.size()) == expected);
  }
  Opened o = open(lab.url("/hls/failing.m3u8?fail=4"), nullptr);
  std::string first = segment(2) + segment(3) + segment(4);
  EXPECT_TRUE(take(*o.reader, first.size()) == first);
  EXPECT_EQ(error_of([&] { take(*o.reader, 1); }), "the station answered 500 Internal Server Error");
  uint8_t b;
  EXPECT_EQ(o.reader->read(&b, 1), 0u);
  // Each tolerated failure leaves one line; the fourth in a row ends the stream instead.
  // (3 in the first stream, 3 + 3 in the second, 3 in the last.)
  const std::string log = testing::internal::GetCapturedStderr();
  const std::string line = "HLS playlist: the station answered 500 Internal Server Error\n";
  size_t lines = 0;
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++lines;
  EXPECT_EQ(lines, 12u) << log;
}

namespace {
int thread_count() {
  std::string status = testsupport::read_file("/proc/self/status");
  size_t at = status.find("Threads:");
  return at == std::string::npos ? -1 : std::stoi(status.substr(at + 8));
}
}  // namespace

TEST(StationStream, DroppedReadersEndTheirThreads) {
  station_lab::Lab lab;
  const int before = thread_count();
  for (const char* path : {"/icy?metaint=1000&titles=A", "/legacy?metaint=1000&titles=B", "/hls/master.m3u8",
                           "/stall?after=100"}) {
    Opened o = open(lab.url(path), nullptr);
    take(*o.reader, 100);
  }
  // Each network thread notices within its own time-outs (10 s at most for a legacy socket).
  auto deadline = Clock::now() + std::chrono::seconds(60);
  while (thread_count() > before && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(thread_count(), before);
}
