// What a station address becomes on the wire, the response head we take from the answer,
// and the text of a failed connection.
#include <gtest/gtest.h>

#include "radio/stream.h"
#include "support/lab_server.h"

using namespace radio::stream;

namespace {

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(StationAddress, CurlGetsTheParsedAddress) {
  lab::Server server([](const lab::Request&) { return lab::Reply{200, "audio bytes", "audio/mpeg"}; });
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  const struct {
    std::string address;
    std::string target;
  } cases[] = {
      {"  http://" + host + "/my station.mp3\t\n", "/my%20station.mp3"},
      {"HTTP://" + host + "/a/../live?x=a b", "/live?x=a%20b"},
      {"http://" + host + "/ok", "/ok"},
  };
  for (const auto& c : cases) {
    Opened o = open(c.address, nullptr);
    EXPECT_EQ(o.content_type, "audio/mpeg") << c.address;
    ASSERT_FALSE(server.requests().empty());
    EXPECT_EQ(server.requests().back().target, c.target) << c.address;
  }
}

TEST(StationAddress, TheFirstContentTypeCounts) {
  // A second header naming a playlist type would send the audio to the playlist reader.
  lab::Server server([](const lab::Request&) {
    return lab::Reply{200, "audio bytes", "audio/mpeg", {{"Content-Type", "audio/x-mpegurl"}}};
  });
  Opened o = open("http://127.0.0.1:" + std::to_string(server.port()) + "/live", nullptr);
  EXPECT_EQ(o.content_type, "audio/mpeg");
}

TEST(StationAddress, FailureTexts) {
  lab::ClosedPort closed;
  const std::string address = "http://127.0.0.1:" + std::to_string(closed.port()) + "/";
  // curl's text is given once, then the legacy attempt's.
  std::string refused = error_of([&] { open(address, nullptr); });
  EXPECT_EQ(refused.rfind("Couldn't connect to server: ", 0), 0u) << refused;
  EXPECT_EQ(occurrences(refused, "Couldn't connect to server"), 1u) << refused;
  EXPECT_NE(refused.find(" (legacy: Connection refused (os error 111))"), std::string::npos) << refused;

  // The legacy fallback is for addresses written with "http://" at their very start.
  std::string spaced = error_of([&] { open(" " + address, nullptr); });
  EXPECT_EQ(spaced.rfind("Couldn't connect to server", 0), 0u) << spaced;
  EXPECT_EQ(spaced.find("legacy"), std::string::npos) << spaced;

  // An address that does not parse reaches curl as written, and curl names the fault.
  std::string unparsable = error_of([&] { open("http://exa mple.invalid/", nullptr); });
  EXPECT_NE(unparsable.find("(legacy: invalid domain character)"), std::string::npos) << unparsable;
  EXPECT_EQ(unparsable.find("Could not resolve"), std::string::npos) << unparsable;
}

}  // namespace
