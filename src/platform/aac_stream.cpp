/*
 * Turns ADTS bytes into interleaved float samples in two stages: a splitter that gathers bytes
 * until a whole frame is there, and FFmpeg's AAC decoder, fed one frame per packet. push only
 * stores bytes; decoding happens in pull, which empties the decoder before each new frame and
 * stops when the splitter has none left. Rate and channel count come from the decoded frames, so
 * they can change within a stream.
 */
#include "platform/aac_stream.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
}

#include "audio/decoder.h"
#include "platform/ffmpeg_codec.h"
#include "platform/native_file.h"

namespace platform {

// Refuses sample rate indexes above 12 and lengths below 8. The 13-bit length spans three bytes: 0
// in the low bits of p[3], 46 in p[4] and 3 in the top bits of p[5] give 46 * 8 + 3 = 371.
bool adts_header(const uint8_t* p, size_t& length) {
  if (p[0] != 0xFF || (p[1] & 0xF6) != 0xF0 || (p[2] & 0x3C) > 0x30) return false;
  if (((p[3] & 0x03) | p[4]) == 0) return false;
  length = (static_cast<size_t>(p[3] & 0x03) << 11) | (static_cast<size_t>(p[4]) << 3) |
           (static_cast<size_t>(p[5]) >> 5);
  return true;
}

void AdtsSplitter::push(const uint8_t* bytes, size_t size) {
  // Waiting until about half the buffer is consumed keeps the cost of moving the rest in
  // proportion to the bytes dropped.
  if (pos_ > 0 && pos_ >= buf_.size() / 2) {
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(pos_));
    pos_ = 0;
  }
  buf_.insert(buf_.end(), bytes, bytes + size);
}

bool AdtsSplitter::next(std::vector<uint8_t>& frame) {
  while (buf_.size() - pos_ >= 7) {
    size_t length = 0;
    const uint8_t* p = buf_.data() + pos_;
    if (!adts_header(p, length) || length < 7) {
      // Moving on by one byte finds the next header when the stream starts in the middle of a
      // frame.
      ++pos_;
      continue;
    }
    // pos_ stays on the header, so a call after the next push finds the same frame again.
    if (buf_.size() - pos_ < length) return false;
    frame.assign(p, p + length);
    pos_ += length;
    return true;
  }
  return false;
}

namespace ffmpeg {

using audio::decoder::Error;

struct AacDecoder::Handles {
  AVCodecContext* ctx = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  // The free functions accept null pointers, so this also works when open throws halfway.
  ~Handles() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
  }
};

AacDecoder::~AacDecoder() = default;

std::unique_ptr<AacStream> AacDecoder::open() {
  init();
  std::unique_ptr<AacDecoder> d(new AacDecoder);
  d->h_ = std::make_unique<Handles>();
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
  if (!codec) throw Error(step_error("open AAC decoder", AVERROR_DECODER_NOT_FOUND));
  d->h_->ctx = avcodec_alloc_context3(codec);
  d->h_->packet = av_packet_alloc();
  d->h_->frame = av_frame_alloc();
  if (!d->h_->ctx || !d->h_->packet || !d->h_->frame) throw std::bad_alloc();
  d->h_->ctx->thread_count = 1;
  int rc = avcodec_open2(d->h_->ctx, codec, nullptr);
  if (rc < 0) throw Error(step_error("open AAC decoder", rc));
  return d;
}

void AacDecoder::push(const uint8_t* bytes, size_t size) { splitter_.push(bytes, size); }

namespace {

void frame_to_floats(const AVFrame* f, std::vector<float>& out) {
  const int ch = f->ch_layout.nb_channels, n = f->nb_samples;
  const size_t start = out.size();
  out.resize(start + static_cast<size_t>(n) * ch);
  float* dst = out.data() + start;
  // FFmpeg's AAC decoder gives planar floats; other layouts are not produced by it.
  for (int c = 0; c < ch; ++c) {
    // Each channel has its own plane: with two channels, sample 3 of the second lands at 3 * 2 + 1
    // = 7.
    const float* src = reinterpret_cast<const float*>(f->extended_data[c]);
    for (int i = 0; i < n; ++i) dst[static_cast<size_t>(i) * ch + c] = src[i];
  }
}

}  // namespace

void AacDecoder::pull(std::vector<float>& out) {
  const size_t start = out.size();
  // Takes the decoded frame in h_->frame; false when it must wait for the next pull because
  // its channel count differs from the samples already appended by this one.
  auto take = [&]() {
    AVFrame* f = h_->frame;
    if (f->format != AV_SAMPLE_FMT_FLTP || f->ch_layout.nb_channels <= 0 || f->sample_rate <= 0) {
      av_frame_unref(f);
      throw Error("FFmpeg could not decode this AAC stream");
    }
    const auto ch = static_cast<uint32_t>(f->ch_layout.nb_channels);
    if (out.size() > start && ch != channels_) return false;
    rate_ = static_cast<uint32_t>(f->sample_rate);
    channels_ = ch;
    frame_to_floats(f, out);
    av_frame_unref(f);
    return true;
  };
  // The held frame must go first, because the next receive call would release it. Nothing is
  // appended yet, so its channel count cannot be refused.
  if (held_ && !take()) return;
  held_ = false;
  for (;;) {
    // Drain what the decoder holds, then feed it the next whole frame of the stream.
    for (;;) {
      int rc = avcodec_receive_frame(h_->ctx, h_->frame);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
      if (rc < 0) throw Error(step_error("AAC decode", rc));
      if (!take()) {
        held_ = true;
        return;
      }
    }
    if (!splitter_.next(frame_)) return;
    AVPacket* pkt = h_->packet;
    av_packet_unref(pkt);
    pkt->data = frame_.data();
    pkt->size = static_cast<int>(frame_.size());
    // The decoder was just drained, so it can accept a packet. The data is not reference-counted,
    // so FFmpeg copies what it keeps and frame_ can be reused.
    int rc = avcodec_send_packet(h_->ctx, pkt);
    pkt->data = nullptr;
    pkt->size = 0;
    if (rc < 0) throw Error(step_error("AAC decode", rc));
  }
}

std::string AacDecoder::describe() const {
  return format_name(AV_CODEC_ID_AAC, h_->ctx->profile) + " " + std::to_string(rate_) + " Hz " +
         std::to_string(channels_) + "ch (FFmpeg)";
}

}  // namespace ffmpeg
}  // namespace platform
