// Decoded audio for the player: one interface over every kind of source, and the two
// functions that choose and open a source for a local file or a station's byte stream.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "audio/decoder_reader.h"

namespace audio::decoder {

// A decoding failure; what() is the text written for the user ("file not found",
// "unrecognised audio format: …"). Byte-reader failures reach the caller as IoError or as
// Error carrying the reader's text.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Decoded audio as interleaved stereo 32-bit floats, whatever the channel count of the
// audio (mono is doubled, more than two channels keep the first two). A source belongs to
// the one thread that reads it; reads block on station streams.
class PcmSource {
 public:
  virtual ~PcmSource() = default;
  // Appends interleaved stereo samples (left, right, …) to `out` without clearing it.
  // Returns true while more audio may follow (possibly having appended nothing), false at
  // the end. Throws Error (or the reader's IoError) on failure.
  virtual bool read(std::vector<float>& out) = 0;
  // Sample rate in hertz of the samples appended by the latest read.
  virtual uint32_t rate() const = 0;
  // One-line technical description of decoder and format, such as "mp3 44100 Hz (FFmpeg)".
  virtual std::string describe() const = 0;
  // Moves to a position in seconds; the next read continues there. Throws Error.
  virtual void seek(double seconds) = 0;
};

// Opens a local file: "m4p" is refused, "m4a", "m4b", "mp4" and "aac" go to the native file
// decoder, everything else to the general decoder with the native one as fallback.
// Throws Error ("this file is copy-protected", "file not found", …).
std::unique_ptr<PcmSource> open_file(const std::filesystem::path& path);

// Opens a station's byte stream. `content_type` is the server's Content-Type, empty when it
// sent none. Sniffs the first 8,192 bytes (nothing read is lost) to pick the general decoder
// or the AAC stream decoder. Blocks while the reader does. Throws Error ("stream: …",
// "the station sent no data", "the station sent a web page instead of audio", …); the
// reader is dropped on failure.
std::unique_ptr<PcmSource> open_stream(std::unique_ptr<ByteReader> reader,
                                       std::string_view content_type);

// Appends `count` interleaved samples of `channels` channels as stereo: mono doubled, stereo
// as is, more channels keep the first two of each whole frame; 0 channels appends nothing.
void append_stereo(std::vector<float>& out, const float* samples, size_t count, uint32_t channels);

}  // namespace audio::decoder
