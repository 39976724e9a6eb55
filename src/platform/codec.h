// A demultiplexer and decoder pair as the decoding sources drive it: packets in, blocks of
// interleaved float samples out. FFmpeg implements it (platform/ffmpeg_codec.h); tests
// script it to reach states real files rarely produce.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

// A failure of the framework: what() is its own text, code() its error number.
class CodecError : public std::runtime_error {
 public:
  CodecError(const std::string& text, int code) : std::runtime_error(text), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// The track chosen at opening.
struct TrackInfo {
  std::string codec_name;  // short name from the codec id: "mp3", "opus", "aac"
  uint32_t id = 0;         // the track's id (stream index)
  uint32_t tb_num = 0;     // time base of its timestamps; tb_num 0 when it has none
  uint32_t tb_den = 1;
  uint32_t rate = 0;       // declared sample rate, 0 when none
  uint32_t channels = 0;   // declared channel count, 0 when none
};

// What one decoding step gave.
struct Decoded {
  enum class Kind {
    Block,    // a block of `frames` frames of `channels` samples at `rate` (samples replaced)
    Again,    // the decoder needs the next packet
    Damaged,  // the packet could not be decoded; `message` says why
    Drained,  // end of input reached and every frame delivered
  };
  Kind kind = Kind::Again;
  uint32_t frames = 0;
  uint32_t rate = 0;
  uint32_t channels = 0;
  int code = 0;  // the framework's error number for Damaged
  std::string message;
};

class Codec {
 public:
  enum class Fetch { Packet, End, FormatChanged };

  virtual ~Codec() = default;
  virtual const TrackInfo& track() const = 0;
  // Name of the format for native descriptions ("AAC-LC", "HE-AAC", "Apple Lossless", …),
  // from the latest decoded state.
  virtual std::string format_name() const = 0;
  // Reads the next packet of any track; `track` gets its id. Throws CodecError.
  virtual Fetch next_packet(uint32_t& track) = 0;
  // Hands the packet fetched last to the decoder: Again when accepted, or Damaged.
  // Throws CodecError on other failures.
  virtual Decoded send_packet() = 0;
  // Tells the decoder that no more packets come, so it gives out what it holds.
  virtual void send_end() = 0;
  // Takes the next decoded block into `samples` (interleaved, all channels), or says what
  // is needed first. Throws CodecError on failures other than damaged data.
  virtual Decoded receive(std::vector<float>& samples) = 0;
  // Forgets decoder state (after a seek).
  virtual void reset() = 0;
  // Seeks the demultiplexer to `seconds` + `nanos` on the chosen track. `asked` gets the
  // position asked for and `reached` the position of the first packet after the seek, both
  // in the track's time base. Throws CodecError.
  virtual void seek(int64_t seconds, uint32_t nanos, int64_t& asked, int64_t& reached) = 0;
};

}  // namespace platform
