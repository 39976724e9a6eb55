// MPEG transport stream segments: the audio elementary stream out of them.
#pragma once

#include <string>
#include <string_view>

namespace radio::ts {

// The payload bytes of the first audio PES stream (stream id 0xC0 to 0xDF) of a segment,
// without PES headers; the PID is taken from the first such PES (no PAT or PMT needed).
// Empty when the data has no sync byte among its first 188 bytes.
std::string audio(std::string_view segment);

}  // namespace radio::ts
