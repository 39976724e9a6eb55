// The AAC stream decoder: ADTS bytes pushed piece by piece, float samples pulled out. On
// Linux a small layer over FFmpeg's AAC decoder with our own ADTS frame splitter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Used by one thread. Errors are thrown as audio::decoder::Error.
class AacStream {
 public:
  virtual ~AacStream() = default;
  // Hands over the next bytes of the stream, split anywhere.
  virtual void push(const uint8_t* bytes, size_t size) = 0;
  // Appends interleaved samples (the stream's own channel count) decoded from every complete
  // frame pushed so far; appends nothing while no frame is complete. One pull never mixes
  // channel counts: a frame with another count waits for the next pull.
  virtual void pull(std::vector<float>& out) = 0;
  // Valid once a pull has given samples.
  virtual uint32_t rate() const = 0;
  virtual uint32_t channels() const = 0;
  // "{format} {rate} Hz {channels}ch (FFmpeg)".
  virtual std::string describe() const = 0;
};

// Cuts an ADTS byte stream into whole frames (header included). Bytes before the first
// frame header, and between frames that do not chain, are skipped.
class AdtsSplitter {
 public:
  void push(const uint8_t* bytes, size_t size);
  // Moves the next complete frame into `frame`; false when more bytes are needed.
  bool next(std::vector<uint8_t>& frame);

 private:
  std::vector<uint8_t> buf_;
  size_t pos_ = 0;
};

// Whether an ADTS frame header starts at `p` (at least 6 bytes), and its frame length.
bool adts_header(const uint8_t* p, size_t& length);

namespace ffmpeg {

class AacDecoder : public AacStream {
 public:
  // Throws audio::decoder::Error "open AAC decoder failed (FFmpeg error {})".
  static std::unique_ptr<AacStream> open();
  ~AacDecoder() override;

  void push(const uint8_t* bytes, size_t size) override;
  void pull(std::vector<float>& out) override;
  uint32_t rate() const override { return rate_; }
  uint32_t channels() const override { return channels_; }
  std::string describe() const override;

 private:
  AacDecoder() = default;
  struct Handles;
  std::unique_ptr<Handles> h_;
  AdtsSplitter splitter_;
  std::vector<uint8_t> frame_;
  std::vector<float> block_;
  uint32_t rate_ = 0;
  uint32_t channels_ = 0;
  bool held_ = false;  // a decoded frame waits in the handles for the next pull
};

}  // namespace ffmpeg
}  // namespace platform
