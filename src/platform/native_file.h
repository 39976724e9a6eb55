// The native file decoder: m4a, m4b, mp4 and raw AAC files, and the fallback for files the
// general decoder cannot open. On Linux it is a small layer over FFmpeg with only the MP4
// family and ADTS demuxers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/codec.h"

namespace platform {

// A decoded file with its own channel count (at most 2). Used by one thread.
class NativeFile {
 public:
  virtual ~NativeFile() = default;
  // Appends interleaved samples of `channels()` channels; true while frames came, false at
  // the end. Throws audio::decoder::Error.
  virtual bool read(std::vector<float>& out) = 0;
  // Throws audio::decoder::Error.
  virtual void seek(double seconds) = 0;
  // The rate of the decoded samples (an HE-AAC file decodes at twice its core rate).
  virtual uint32_t rate() const = 0;
  virtual uint32_t channels() const = 0;
  // "{format} {rate} Hz {channels}ch (FFmpeg)", for example "AAC-LC 44100 Hz 2ch (FFmpeg)".
  virtual std::string describe() const = 0;
};

// A step failure of the native decoders: "{step} failed (FFmpeg error {code})".
std::string step_error(const std::string& step, int code);

namespace ffmpeg {

class NativeAudioFile : public NativeFile {
 public:
  // Opens the file at `path` (bytes, not necessarily UTF-8). Throws audio::decoder::Error:
  // "open file failed (FFmpeg error {})", "open audio failed (…)", "no audio in this file",
  // "set up decoder failed (…)".
  static std::unique_ptr<NativeFile> open(const std::string& path);
  // Over an opened codec (tests pass a scripted one). Throws "no audio in this file" when
  // the track declares no rate or no channels.
  explicit NativeAudioFile(std::unique_ptr<Codec> codec);

  bool read(std::vector<float>& out) override;
  void seek(double seconds) override;
  uint32_t rate() const override { return rate_; }
  uint32_t channels() const override { return channels_; }
  std::string describe() const override;

 private:
  std::unique_ptr<Codec> codec_;
  std::vector<float> block_;  // latest decoded block, all channels
  uint32_t rate_ = 0;
  uint32_t channels_ = 0;
  uint64_t skip_ = 0;  // frames still to drop after a seek
  bool ended_ = false;
};

}  // namespace ffmpeg
}  // namespace platform
