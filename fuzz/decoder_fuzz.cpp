// Station bytes of any kind through the stream sniffer and whichever source it picks.
#include <cstdint>
#include <vector>

#include "audio/decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* TYPES[] = {"", "audio/mpeg", "audio/aac", "application/octet-stream"};
  // The first byte steers the run: its low two bits pick the type and bit 2 adds a seek, so 6
  // means "audio/aac" with a seek.
  const char* type = TYPES[data[0] & 3];
  std::vector<uint8_t> bytes(data + 1, data + size);
  try {
    auto src = audio::decoder::open_stream(std::make_unique<audio::decoder::MemoryReader>(std::move(bytes)), type);
    std::vector<float> out;
    // Both limits are tested before a read, so a source that never ends still stops.
    for (int i = 0; i < 2000 && out.size() < 2'000'000 && src->read(out); ++i) {
    }
    (void)src->describe();
    if (data[0] & 4) {
      try {
        src->seek(0.25);
        src->read(out);
      } catch (const std::exception&) {
      }
    }
  } catch (const std::exception&) {
  }
  return 0;
}
