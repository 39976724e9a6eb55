// Classic skin archives and their contents: the ZIP reader, the bitmap re-encoding (BMP
// with RLE included) and the two text files.
#include <cstdint>
#include <string>

#include "skins/archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      auto parts = skins::read_wsz(bytes);
      if (parts) {
        for (const auto& [name, part] : parts.value())
          if (!name.ends_with(".txt") && part.compare(0, 4, "\x89PNG") != 0) __builtin_trap();
      }
      break;
    }
    case 1: skins::to_png(bytes); break;
    default:
      skins::read_pledit(bytes);
      if (skins::read_viscolor(bytes).size() > 24) __builtin_trap();
  }
  return 0;
}
