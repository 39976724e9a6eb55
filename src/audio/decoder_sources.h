// The three sources behind audio::decoder::open_file and open_stream, and the stream
// sniffer. The player uses them only through PcmSource; tests build them directly.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "audio/decoder.h"
#include "platform/aac_stream.h"
#include "platform/codec.h"
#include "platform/ffmpeg_codec.h"
#include "platform/native_file.h"

namespace audio::decoder {

// The general decoder over a demultiplexer and decoder pair (FFmpeg).
class DecoderSource : public PcmSource {
 public:
  // Opens the general decoder over a station's byte stream `input` with an optional extension
  // hint, probing only a few frames (platform::ffmpeg::STREAM_PROBING). Throws Error:
  // "unrecognised audio format: {}", "no audio track", "no audio codec",
  // "cannot decode this audio: {}".
  static std::unique_ptr<DecoderSource> open(std::unique_ptr<ByteReader> input, const std::string& hint);
  // Over a file: "file not found", the system's text for other failures, then as above.
  static std::unique_ptr<DecoderSource> open_path(const std::string& path, const std::string& hint);
  static std::unique_ptr<DecoderSource> open_input(std::unique_ptr<platform::ffmpeg::Input> input,
                                                   const std::string& hint);
  // Over an opened codec (tests pass a scripted one).
  explicit DecoderSource(std::unique_ptr<platform::Codec> codec);

  bool read(std::vector<float>& out) override;
  uint32_t rate() const override { return rate_; }
  std::string describe() const override;
  void seek(double seconds) override;
  // Frames the next reads will drop (set by seek).
  uint64_t frames_to_skip() const { return skip_; }

 private:
  void damaged(const std::string& message);

  std::vector<float> scratch_;
  std::string codec_name_;
  std::unique_ptr<platform::Codec> codec_;
  uint32_t tb_num_ = 0, tb_den_ = 1;
  uint64_t skip_ = 0;
  uint32_t track_ = 0;
  uint32_t rate_ = 44100;
  uint32_t damaged_ = 0;
  bool ended_ = false;  // the demultiplexer reached the end; the decoder is draining
};

// The native file decoder's samples as stereo.
class NativeSource : public PcmSource {
 public:
  explicit NativeSource(std::unique_ptr<platform::NativeFile> file) : file_(std::move(file)) {}
  bool read(std::vector<float>& out) override;
  uint32_t rate() const override { return file_->rate(); }
  std::string describe() const override { return file_->describe(); }
  void seek(double seconds) override { file_->seek(seconds); }

 private:
  std::vector<float> scratch_;
  std::unique_ptr<platform::NativeFile> file_;
};

// A station's ADTS stream through the AAC stream decoder.
class AacSource : public PcmSource {
 public:
  AacSource(std::unique_ptr<ByteReader> reader, std::unique_ptr<platform::AacStream> aac)
      : reader_(std::move(reader)), aac_(std::move(aac)) {}
  bool read(std::vector<float>& out) override;
  uint32_t rate() const override { return aac_->rate(); }
  std::string describe() const override { return aac_->describe(); }
  // Always throws "this can't be rewound or skipped through".
  void seek(double seconds) override;

 private:
  std::vector<float> scratch_;
  std::unique_ptr<ByteReader> reader_;
  std::unique_ptr<platform::AacStream> aac_;
  size_t since_samples_ = 0;  // bytes pushed since the last samples came out
};

// Where the first bytes of a station stream lead.
enum class Route { General, Aac, WebPage };
// `n` bytes sniffed at the start of a stream (the end of the stream may have come first).
Route sniff(const uint8_t* bytes, size_t n, std::string_view content_type);

}  // namespace audio::decoder
