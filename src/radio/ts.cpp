/*
 * Extracts audio from one segment in a single pass: it finds the packet alignment, locks on to the
 * PID of the first audio PES start and appends that PID's payloads. Payloads arriving before that
 * start are dropped, and nothing is kept between calls.
 */
#include "radio/ts.h"

#include <cstdint>
#include <optional>

namespace radio::ts {

namespace {
constexpr size_t PACKET = 188;
constexpr uint8_t SYNC = 0x47;
}  // namespace

std::string audio(std::string_view data) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(data[i]); };
  std::optional<size_t> sync;
  for (size_t i = 0; i < std::min(PACKET, data.size()); ++i) {
    // A second sync byte one packet later rules out a stray 0x47; data too short to hold one is
    // accepted without it.
    if (byte(i) == SYNC && (i + PACKET >= data.size() || byte(i + PACKET) == SYNC)) {
      sync = i;
      break;
    }
  }
  std::string out;
  if (!sync) return out;
  std::optional<uint16_t> pid_chosen;
  for (size_t at = *sync; at + PACKET <= data.size(); at += PACKET) {
    std::string_view p = data.substr(at, PACKET);
    auto b = [&](size_t i) { return static_cast<uint8_t>(p[i]); };
    if (b(0) != SYNC || !(b(3) & 0x10)) continue;
    const uint16_t pid = static_cast<uint16_t>(((b(1) & 0x1F) << 8) | b(2));
    const bool start = b(1) & 0x40;
    size_t payload = 4;
    size_t adaptation = 0;
    const bool has_adaptation = b(3) & 0x20;
    if (has_adaptation) {
      adaptation = b(4);
      // 183 puts the payload at 188, an empty body; a larger length would make substr throw.
      if (adaptation > 183) continue;
      payload = 5 + adaptation;
    }
    std::string_view body = p.substr(payload);
    if (start) {
      if (has_adaptation && adaptation > 174) continue;
      if (body.size() < 3 || body[0] != 0 || body[1] != 0 || body[2] != 1) continue;
      if (!pid_chosen) {
        if (body.size() < 4 || (static_cast<uint8_t>(body[3]) & 0xE0) != 0xC0) continue;
      } else if (pid != *pid_chosen) {
        continue;
      }
      if (body.size() > 8) {
        // Byte 8 counts the optional header bytes after the first nine: a value of 5 makes the
        // audio start at 14.
        size_t header = 9 + static_cast<uint8_t>(body[8]);
        if (header < body.size()) out.append(body.substr(header));
      }
      pid_chosen = pid;
    } else if (pid_chosen && pid == *pid_chosen) {
      out.append(body);
    }
  }
  return out;
}

}  // namespace radio::ts
