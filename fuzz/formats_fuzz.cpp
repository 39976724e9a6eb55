// Files and records from outside: cover pictures (every decoder, then the thumbnail's
// scaling), the tag readers over a file of the input's bytes, M3U/PLS playlists, EQF
// equalizer files, station records and the bounded JSON reader.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "audio/eqf.h"
#include "library/art_image.h"
#include "library/tags.h"
#include "playlist/m3u.h"
#include "playlist/pls.h"
#include "radio/browser_api.h"
#include "util/json.h"

namespace {

// The tag readers choose by content, some by name too: the file gets one of these.
const char* const TAG_EXTENSIONS[] = {"mp3", "flac", "ogg", "opus", "m4a", "wav", "aiff", "aac", "wma", "ape"};

std::string tag_file(size_t choice) {
  return "/tmp/vantu-fuzz-" + std::to_string(::getpid()) + "." +
         TAG_EXTENSIONS[choice % (sizeof TAG_EXTENSIONS / sizeof *TAG_EXTENSIONS)];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
  switch (data[0] % 6) {
    case 0: {
      // A logo's cap: nothing larger is ever decoded, and the thumbnail fits its box.
      auto image = library::art::decode(bytes, 1'000'000);
      if (!image) break;
      if (uint64_t(image->width) * image->height > 1'000'000) __builtin_trap();
      if (image->rgb.size() != size_t(image->width) * image->height * 3) __builtin_trap();
      auto [w, h] = library::art::fit_within(image->width, image->height, 1 + data[1]);
      auto small = library::art::resize(*image, w, h);
      if (small.width > 1u + data[1] || small.height > 1u + data[1]) __builtin_trap();
      break;
    }
    case 1: {
      const std::string path = tag_file(data[1]);
      if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        library::tags::read(path, true);
        ::unlink(path.c_str());
      }
      break;
    }
    case 2: {
      auto listing = playlist::m3u::parse(bytes, "/music/lists");
      playlist::m3u::write(listing.songs, std::nullopt);
      playlist::m3u::write(listing.songs, std::string("/music"));
      playlist::pls::parse(bytes, "/music/lists");
      break;
    }
    case 3:
      try {
        auto presets = audio::eq::eqf::read(bytes);
        // What was read writes back to a file that reads as the same presets.
        if (audio::eq::eqf::read(audio::eq::eqf::write(presets)).size() != presets.size()) __builtin_trap();
      } catch (const std::exception&) {
      }
      break;
    case 4:
      try {
        if (data[1] & 1) {
          for (const auto& s : radio::browser_api::stations_from_text(bytes))
            if (radio::browser_api::station_from_text(radio::browser_api::to_text(s)) != s) __builtin_trap();
        } else {
          auto s = radio::browser_api::station_from_text(bytes);
          if (radio::browser_api::station_from_text(radio::browser_api::to_text(s)) != s) __builtin_trap();
        }
      } catch (const std::exception&) {
      }
      break;
    default: {
      auto value = util::json::parse_or_discarded(bytes);
      // Whatever the reader takes is shallow enough to copy and print.
      if (!value.is_discarded()) (void)nlohmann::json(value).dump();
      break;
    }
  }
  return 0;
}
