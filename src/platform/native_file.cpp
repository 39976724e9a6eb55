/*
 * Turns a Codec's packets and blocks into interleaved float samples of at most two channels. read
 * drains decoded blocks first and feeds one more packet only when the codec asks for it; seek
 * moves the codec and leaves in skip_ the frames that later reads must drop. Codec failures are
 * rethrown as audio::decoder::Error with the step and code in the text.
 */
#include "platform/native_file.h"

#include <algorithm>
#include <cmath>

#include "audio/decoder.h"
#include "platform/ffmpeg_codec.h"
#include "util/fs.h"

extern "C" {
#include <libavutil/error.h>
}

namespace platform {

std::string step_error(const std::string& step, int code) {
  return step + " failed (FFmpeg error " + std::to_string(code) + ")";
}

namespace ffmpeg {

using audio::decoder::Error;

std::unique_ptr<NativeFile> NativeAudioFile::open(const std::string& path) {
  int err = 0;
  auto input = file_input(path, err);
  if (!input && err == util::NOT_REGULAR) throw Error("not a regular file");
  if (!input) throw Error(step_error("open file", AVERROR(err)));
  std::unique_ptr<Codec> codec;
  try {
    codec = ffmpeg::open(std::move(input), "", NATIVE_DEMUXERS);
  } catch (const OpenError& e) {
    switch (e.step()) {
      case OpenError::Step::Probe: throw Error(step_error("open audio", e.code()));
      case OpenError::Step::NoTrack:
      case OpenError::Step::NoCodec: throw Error("no audio in this file");
      case OpenError::Step::Decoder: throw Error(step_error("set up decoder", e.code()));
    }
    // Reached only for a step the switch does not name; the original exception goes on unchanged.
    throw;
  }
  return std::make_unique<NativeAudioFile>(std::move(codec));
}

NativeAudioFile::NativeAudioFile(std::unique_ptr<Codec> codec) : codec_(std::move(codec)) {
  const TrackInfo& t = codec_->track();
  if (t.rate == 0 || t.channels == 0) throw Error("no audio in this file");
  rate_ = t.rate;
  channels_ = std::min<uint32_t>(t.channels, 2);
}

bool NativeAudioFile::read(std::vector<float>& out) {
  for (;;) {
    Decoded d;
    try {
      d = codec_->receive(block_);
    } catch (const CodecError& e) {
      throw Error(step_error("decode file", e.code()));
    }
    switch (d.kind) {
      case Decoded::Kind::Block: {
        if (d.frames == 0 || d.channels == 0) continue;
        // A skip can span several blocks: with skip_ at 1500 and blocks of 1024 frames, the first
        // is dropped whole, leaving 476, and the second yields its last 548 frames.
        uint64_t t = std::min<uint64_t>(skip_, d.frames);
        skip_ -= t;
        rate_ = d.rate;
        channels_ = std::min<uint32_t>(d.channels, 2);
        if (t == d.frames) continue;
        size_t start = out.size();
        out.resize(start + (d.frames - t) * channels_);
        float* dst = out.data() + start;
        // block_ keeps all its channels, so the source index steps by d.channels while the output
        // gets only the first one or two. Further channels are left out, not mixed in.
        for (uint64_t f = t; f < d.frames; ++f)
          for (uint32_t c = 0; c < channels_; ++c) *dst++ = block_[f * d.channels + c];
        return true;
      }
      case Decoded::Kind::Damaged:
        throw Error(step_error("decode file", d.code));
      case Decoded::Kind::Drained:
        return false;
      case Decoded::Kind::Again:
        break;
    }
    if (ended_) return false;
    uint32_t track = 0;
    Codec::Fetch f;
    try {
      f = codec_->next_packet(track);
    } catch (const CodecError& e) {
      throw Error(step_error("decode file", e.code()));
    }
    // Anything but a packet counts as the end of input. The codec is told once, and the loop then
    // collects the frames it still holds before read returns false.
    if (f != Codec::Fetch::Packet) {
      codec_->send_end();
      ended_ = true;
      continue;
    }
    if (track != codec_->track().id) continue;
    try {
      d = codec_->send_packet();
    } catch (const CodecError& e) {
      throw Error(step_error("decode file", e.code()));
    }
    if (d.kind == Decoded::Kind::Damaged) throw Error(step_error("decode file", d.code));
  }
}

void NativeAudioFile::seek(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0 || seconds > 1e12) throw Error(step_error("seek", AVERROR(EINVAL)));
  double whole = std::floor(seconds);
  // Rounding can reach a full second: 1.9999999999 gives 1000000000 nanoseconds, which the carry
  // below turns into 2 s and 0 ns.
  auto nanos = static_cast<int64_t>(std::llround((seconds - whole) * 1e9));
  auto secs = static_cast<int64_t>(whole);
  if (nanos >= 1000000000) {
    ++secs;
    nanos = 0;
  }
  int64_t asked = 0, reached = 0;
  try {
    codec_->seek(secs, static_cast<uint32_t>(nanos), asked, reached);
  } catch (const CodecError& e) {
    throw Error(step_error("seek", e.code()));
  }
  // Reached only when the codec's seek succeeded; after a failed one, ended_ and skip_ keep their
  // values.
  codec_->reset();
  ended_ = false;
  const TrackInfo& t = codec_->track();
  skip_ = 0;
  // The codec may land before the asked time, and the gap is converted from time base units to
  // frames: 512 units of 1/1000 s at 48000 Hz are 24576 frames. Landing on or after it drops
  // nothing.
  if (t.tb_num && asked > reached) {
    double frames = static_cast<double>(asked - reached) * t.tb_num / t.tb_den * rate_;
    skip_ = static_cast<uint64_t>(std::llround(frames));
  }
}

// read updates the rate and channel count with each block that holds frames, so the text can
// change once decoding has begun.
std::string NativeAudioFile::describe() const {
  return codec_->format_name() + " " + std::to_string(rate_) + " Hz " + std::to_string(channels_) +
         "ch (FFmpeg)";
}

}  // namespace ffmpeg
}  // namespace platform
