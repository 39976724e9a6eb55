// The FFmpeg implementation of platform::Codec, locked down for hostile input: FFmpeg
// reads only through our own AVIOContext (no protocol is enabled, nested opens are
// refused) and only the demuxers a caller names may take the input.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/decoder_reader.h"
#include "platform/codec.h"

namespace platform::ffmpeg {

// Where FFmpeg's bytes come from. Called on the thread that uses the codec.
class Input {
 public:
  virtual ~Input() = default;
  // Reads up to `size` bytes: the count, 0 at the end; throws on failure (the text is kept
  // and reported instead of FFmpeg's generic I/O error).
  virtual size_t read(uint8_t* buf, size_t size) = 0;
  // Whether seek and size work.
  virtual bool seekable() const { return false; }
  // Moves to an absolute byte offset; false when that fails.
  virtual bool seek(int64_t offset) { return false; }
  // The size in bytes, or -1.
  virtual int64_t size() { return -1; }
};

// A regular file opened by our own code for reading, or null with `error` set to the errno
// value (ENOENT for a path with a NUL byte, EISDIR for a folder) or util::NOT_REGULAR for
// a pipe, device or socket (never waited on).
std::unique_ptr<Input> file_input(const std::string& path, int& error);
// A blocking byte reader, not seekable.
std::unique_ptr<Input> reader_input(std::unique_ptr<audio::decoder::ByteReader> reader);

// The demuxers of the general decoder and of the native file decoder.
extern const char* const GENERAL_DEMUXERS;  // "mp3,aac,flac,ogg,wav,aiff,mov,matroska"
extern const char* const NATIVE_DEMUXERS;   // "mov,aac"

// A failure while opening, with the step it happened in.
class OpenError : public CodecError {
 public:
  enum class Step { Probe, NoTrack, NoCodec, Decoder };
  OpenError(Step step, const std::string& text, int code) : CodecError(text, code), step_(step) {}
  Step step() const { return step_; }

 private:
  Step step_;
};

// How much of the input opening looks at: the format probe's byte limit (at that size FFmpeg
// takes the best format found) and the stream analysis' byte and media-time limits.
struct Probing {
  int64_t probe_bytes;
  int64_t analyze_bytes;
  int64_t analyze_us;
};
// Files: up to 1 MiB and 1 s. Station streams: a few frames, since a server joins its stream
// mid-frame and then sends at the bit rate, where every further kilobyte probed is waited for.
extern const Probing FILE_PROBING;
extern const Probing STREAM_PROBING;
// The bytes FFmpeg is handed while opening (beyond a leading ID3v2 tag): past them the
// input reads as ended and the opening fails as a probe that found nothing.
inline constexpr int64_t OPENING_BUDGET = 8 << 20;

// Probes the input (with the file-name extension `hint`, may be empty) among `demuxers`
// (comma-separated FFmpeg names), takes the default audio track and opens its decoder.
// Throws OpenError.
std::unique_ptr<Codec> open(std::unique_ptr<Input> input, const std::string& hint,
                            const char* demuxers, const Probing& probing = FILE_PROBING);

// Format names of native descriptions from an FFmpeg codec id and profile: "AAC-LC",
// "HE-AAC", "HE-AAC v2", "Apple Lossless", else "AAC".
std::string format_name(int codec_id, int profile);

// FFmpeg's text for an error number.
std::string error_text(int code);

// Makes FFmpeg quiet (hostile input would flood standard error). Safe to call often.
void init();

}  // namespace platform::ffmpeg
