// The text and packet parsers of station streams: ICY blocks, legacy heads, playlists, HLS,
// MPEG-TS and URLs.
#include <cstdint>
#include <string>

#include "radio/hls.h"
#include "radio/icy.h"
#include "radio/stream.h"
#include "radio/ts.h"
#include "url/url.h"

// The first byte modulo 6 picks the parser, the second is a parameter for some of them and the
// rest is the text: 8 selects case 2, the playlist checks.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
  // An exception is an accepted answer to malformed text; a trap is not an exception and still
  // ends the process.
  try {
    switch (data[0] % 6) {
      case 0: {
        radio::icy::parse_title(text);
        auto reader = std::make_unique<audio::decoder::MemoryReader>(text);
        // Adding 1 keeps the block interval within 1 to 256, never zero.
        radio::icy::IcyReader icy(std::move(reader), 1 + data[1], [](const std::string&) {});
        // Smaller than the longer intervals, so audio between blocks spans several reads: 256
        // bytes need at least three.
        uint8_t buf[97];
        while (icy.read(buf, sizeof buf) > 0) {
        }
        break;
      }
      case 1: {
        radio::stream::HeadParser head;
        head.feed(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        head.finish();
        break;
      }
      case 2:
        radio::stream::is_playlist(text.substr(0, data[1]), "http://a/x.m3u");
        radio::stream::first_url(text, "http://radio.example/a/list.m3u");
        break;
      case 3: {
        auto p = radio::hls::parse(text);
        radio::hls::choose(p.variants);
        radio::hls::start_number(p, data[1]);
        radio::hls::reload_wait(p.target, 0);
        radio::hls::strip_id3(text);
        break;
      }
      case 4:
        radio::ts::audio(text);
        break;
      case 5: {
        url::Url base = url::Url::parse("http://radio.example/a/b?c#d");
        url::Url u = url::Url::parse(text, &base);
        // Parsed without the base, since a serialised URL must stand on its own.
        url::Url again = url::Url::parse(u.href());
        if (again.href() != u.href()) __builtin_trap();  // serialising is idempotent
        break;
      }
    }
  } catch (const std::exception&) {
  }
  return 0;
}
