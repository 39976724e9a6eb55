/*
 * Adapts FFmpeg to the Codec interface: bytes come in through an Input and interleaved float
 * samples go out. open() builds an FfmpegCodec, whose constructor probes the input, opens the
 * demuxer, picks the audio track and opens its decoder, throwing OpenError with the step that
 * failed. After that next_packet() fills one shared packet, send_packet() gives it to the decoder
 * and receive() turns decoded frames into floats. FFmpeg pulls the bytes through Io, whose
 * callbacks turn exceptions into error codes and keep the text, so that the calling method can
 * throw it again. seek() reads one packet ahead and leaves it for next_packet(); the decoder keeps
 * its old state until reset().
 */
#include "platform/ffmpeg_codec.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/avutil.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include "util/fs.h"
#include "util/text.h"

namespace platform::ffmpeg {

// Both lists go to av_match_list and to FFmpeg's format_whitelist option, so the names must be
// FFmpeg's own, separated by commas without spaces.
const char* const GENERAL_DEMUXERS = "mp3,aac,flac,ogg,wav,aiff,mov,matroska";
const char* const NATIVE_DEMUXERS = "mov,aac";
const Probing FILE_PROBING{1 << 20, 1 << 20, AV_TIME_BASE};
// The last value is in microseconds: AV_TIME_BASE is 1,000,000, so a tenth of it lets the analysis
// look at 0.1 s of media.
const Probing STREAM_PROBING{16384, 32768, AV_TIME_BASE / 10};

namespace {

constexpr int IO_BUFFER = 65536;

// Owns the descriptor from construction on and closes it exactly once, in the destructor.
class FileInput : public Input {
 public:
  explicit FileInput(int fd) : fd_(fd) {}
  ~FileInput() override { close(fd_); }
  size_t read(uint8_t* buf, size_t size) override {
    // A signal may interrupt the read before any byte arrives; EINTR therefore tries again instead
    // of ending playback with an error.
    for (;;) {
      ssize_t n = ::read(fd_, buf, size);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) throw audio::decoder::IoError(util::os_error(errno));
    }
  }
  bool seekable() const override { return true; }
  bool seek(int64_t offset) override { return lseek(fd_, offset, SEEK_SET) == offset; }
  // Asked anew on each call, so a file that is still growing gives its current size.
  int64_t size() override {
    struct stat st;
    return fstat(fd_, &st) == 0 ? st.st_size : -1;
  }

 private:
  int fd_;
};

// Leaves seekable() at the base class's false, which makes Io register no seek callback, so FFmpeg
// treats the input as a forward-only stream.
class ReaderInput : public Input {
 public:
  explicit ReaderInput(std::unique_ptr<audio::decoder::ByteReader> r) : reader_(std::move(r)) {}
  size_t read(uint8_t* buf, size_t size) override { return reader_->read(buf, size); }

 private:
  std::unique_ptr<audio::decoder::ByteReader> reader_;
};

// FFmpeg's free functions take the address of the pointer and null it; here that only clears the
// deleter's own copy. With AVFMT_FLAG_CUSTOM_IO set, closing the format leaves the AVIOContext to
// Io.
struct FormatClose {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// Our AVIOContext and the input behind it. The trampolines catch everything: no exception
// may unwind through FFmpeg.
class Io {
 public:
  // FFmpeg keeps `this` as the callbacks' opaque pointer, so the object must stay at one address;
  // that is why copying is deleted.
  explicit Io(std::unique_ptr<Input> input) : input_(std::move(input)) {
    auto* buf = static_cast<unsigned char*>(av_malloc(IO_BUFFER));
    if (!buf) throw std::bad_alloc();
    ctx_ = avio_alloc_context(buf, IO_BUFFER, 0, this, &Io::read_cb, nullptr,
                              input_->seekable() ? &Io::seek_cb : nullptr);
    if (!ctx_) {
      av_free(buf);
      throw std::bad_alloc();
    }
    ctx_->seekable = input_->seekable() ? AVIO_SEEKABLE_NORMAL : 0;
  }
  ~Io() {
    // The buffer is freed through the context because FFmpeg may have replaced the one allocated
    // in the constructor, and avio_context_free does not free it.
    if (ctx_) av_freep(&ctx_->buffer);
    avio_context_free(&ctx_);
  }
  Io(const Io&) = delete;
  Io& operator=(const Io&) = delete;
  AVIOContext* ctx() { return ctx_; }
  // The text of the input's last failure, empty when none.
  const std::string& failure() const { return failure_; }

  // While opening, the bytes handed to FFmpeg are counted, and past the budget the input
  // reads as ended: a file without frame sync (megabytes of zeros named ".mp3") is not
  // read whole. A leading ID3v2 tag (cover pictures) is added to the budget.
  void start_opening(int64_t budget) { budget_ = budget; }
  void end_opening() { budget_ = -1; }
  bool over_budget() const { return over_; }

 private:
  // Hands FFmpeg the next bytes. Any exception ends here as EIO with its text in failure_, which
  // is not cleared again: after one failed read, each later next_packet() that reads throws the
  // same text.
  static int read_cb(void* opaque, uint8_t* buf, int size) {
    auto* self = static_cast<Io*>(opaque);
    try {
      if (self->budget_ >= 0) {
        // over_ is set only when FFmpeg asks for more after using up the budget; an input that
        // fits it exactly and is read no further does not count as over.
        if (self->handed_ >= self->budget_) {
          self->over_ = true;
          return AVERROR_EOF;
        }
        // Cuts the request to what is left. The result is at least 1 here, so a count of 0 from
        // the input still means its end.
        size = static_cast<int>(std::min<int64_t>(size, self->budget_ - self->handed_));
      }
      size_t n = self->input_->read(buf, static_cast<size_t>(size));
      // Looks only at the very first read, where an ID3v2 tag would begin. The tag's size is
      // stored in four bytes of seven bits each: 00 00 02 01 gives 2 * 128 + 1 = 257, and the 10
      // header bytes raise the budget by 267.
      if (self->handed_ == 0 && n >= 10 && std::memcmp(buf, "ID3", 3) == 0 && self->budget_ >= 0) {
        const int64_t tag = int64_t(buf[6] & 0x7f) << 21 | int64_t(buf[7] & 0x7f) << 14 |
                            int64_t(buf[8] & 0x7f) << 7 | int64_t(buf[9] & 0x7f);
        self->budget_ += tag + 10;
      }
      // Counts bytes handed over, not the position: bytes read again after a seek count twice.
      self->handed_ += static_cast<int64_t>(n);
      // FFmpeg expects AVERROR_EOF at the end of the input, not a count of 0.
      return n ? static_cast<int>(n) : AVERROR_EOF;
    } catch (const std::exception& e) {
      self->failure_ = e.what();
    } catch (...) {
      self->failure_ = "read failed";
    }
    return AVERROR(EIO);
  }
  static int64_t seek_cb(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<Io*>(opaque);
    try {
      // AVSEEK_FORCE is a flag mixed into whence; left in, it would make the comparisons below
      // miss.
      whence &= ~AVSEEK_FORCE;
      if (whence == AVSEEK_SIZE) return self->input_->size();
      if (whence == SEEK_SET && self->input_->seek(offset)) return offset;
      // The offset counts from the end and is usually negative: with 1000 bytes and -128 the input
      // moves to 872. An unknown size (-1) fails the seek.
      if (whence == SEEK_END) {
        int64_t size = self->input_->size();
        if (size >= 0 && self->input_->seek(size + offset)) return size + offset;
      }
    } catch (...) {
    }
    return AVERROR(EIO);
  }

  std::unique_ptr<Input> input_;
  AVIOContext* ctx_ = nullptr;
  std::string failure_;
  int64_t budget_ = -1;  // bytes FFmpeg may still be handed while opening; -1: no limit
  int64_t handed_ = 0;
  bool over_ = false;
};

// Installed as the format context's io_open, which demuxers call to open a further resource, such
// as a file that a mov refers to. The error makes that open fail.
int refuse_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

// Writes the frame as interleaved floats, one conv() call per sample. Planar formats keep each
// channel in its own plane, packed ones keep everything in plane 0. With two channels, sample 2 of
// channel 1 lands at 2 * 2 + 1 = 5.
template <typename T>
void interleave(const AVFrame* f, int channels, std::vector<float>& out, float (*conv)(T)) {
  const int frames = f->nb_samples;
  out.resize(static_cast<size_t>(frames) * channels);
  float* dst = out.data();
  if (av_sample_fmt_is_planar(static_cast<AVSampleFormat>(f->format))) {
    for (int c = 0; c < channels; ++c) {
      // extended_data rather than data, because data has room for only eight planes and a planar
      // frame may have more channels.
      const T* src = reinterpret_cast<const T*>(f->extended_data[c]);
      for (int i = 0; i < frames; ++i) dst[static_cast<size_t>(i) * channels + c] = conv(src[i]);
    }
  } else {
    const T* src = reinterpret_cast<const T*>(f->extended_data[0]);
    for (size_t i = 0, n = out.size(); i < n; ++i) dst[i] = conv(src[i]);
  }
}

// Picks the conversion by the packed form of the format, so planar and packed variants share a
// case. Integers are divided by half their range: 8-bit 0 becomes -1, 128 becomes 0 and 255
// becomes 127 / 128. False means the format has no case, and `out` is left as it was.
bool to_floats(const AVFrame* f, int channels, std::vector<float>& out) {
  switch (av_get_packed_sample_fmt(static_cast<AVSampleFormat>(f->format))) {
    case AV_SAMPLE_FMT_U8:
      interleave<uint8_t>(f, channels, out, [](uint8_t v) { return (v - 128) / 128.0f; });
      return true;
    case AV_SAMPLE_FMT_S16:
      interleave<int16_t>(f, channels, out, [](int16_t v) { return v / 32768.0f; });
      return true;
    case AV_SAMPLE_FMT_S32:
      interleave<int32_t>(f, channels, out,
                          [](int32_t v) { return static_cast<float>(v / 2147483648.0); });
      return true;
    case AV_SAMPLE_FMT_S64:
      interleave<int64_t>(f, channels, out, [](int64_t v) {
        return static_cast<float>(static_cast<double>(v) / 9223372036854775808.0);
      });
      return true;
    case AV_SAMPLE_FMT_FLT:
      interleave<float>(f, channels, out, [](float v) { return v; });
      return true;
    case AV_SAMPLE_FMT_DBL:
      interleave<double>(f, channels, out, [](double v) { return static_cast<float>(v); });
      return true;
    default:
      return false;
  }
}

// A demuxer's name may itself be a list, such as "matroska,webm"; one entry in common is enough. A
// null name, from a probe that found nothing, is refused.
bool allowed(const char* name, const char* list) {
  return name && av_match_list(name, list, ',') > 0;
}

class FfmpegCodec : public Codec {
 public:
  // The order of steps matters: Io must exist before probing, the byte budget covers everything up
  // to the stream analysis, and the decoder needs the parameters this analysis finds. A throw at
  // any point releases the members built so far.
  FfmpegCodec(std::unique_ptr<Input> input, const std::string& hint, const char* demuxers, const Probing& probing)
      : io_(std::move(input)), packet_(av_packet_alloc()), frame_(av_frame_alloc()) {
    if (!packet_ || !frame_) throw std::bad_alloc();
    AVFormatContext* f = avformat_alloc_context();
    if (!f) throw std::bad_alloc();
    f->pb = io_.ctx();
    // Tells FFmpeg that pb belongs to us, so it does not try to close it.
    f->flags |= AVFMT_FLAG_CUSTOM_IO;
    f->io_open = &refuse_open;
    f->probesize = probing.analyze_bytes;
    f->max_analyze_duration = probing.analyze_us;
    // The probe sees only the extension; the name is never opened.
    std::string url = hint.empty() ? std::string("input") : "input." + hint;
    io_.start_opening(OPENING_BUDGET);
    const AVInputFormat* format = nullptr;
    // The probe keeps the bytes it has read and puts them back in front of the context, so
    // avformat_open_input starts at the beginning even when the input cannot seek.
    int rc = av_probe_input_buffer2(io_.ctx(), &format, url.c_str(), nullptr, 0,
                                    static_cast<unsigned>(probing.probe_bytes));
    // The list is checked before the demuxer runs. Until fmt_ takes it over, `f` is a plain
    // pointer and has to be freed by hand on this path.
    if (rc < 0 || !allowed(format ? format->name : nullptr, demuxers)) {
      avformat_free_context(f);
      // A format outside the list and a used-up budget both give the code of an unrecognised
      // input; failure_or still prefers the text of a failed read.
      if (rc >= 0 || io_.over_budget()) rc = AVERROR_INVALIDDATA;
      throw OpenError(OpenError::Step::Probe, failure_or(rc), rc);
    }
    AVDictionary* opts = nullptr;
    // Second barriers besides refuse_open: no protocol is called "none", and demuxers opened from
    // within another are held to the same list.
    av_dict_set(&opts, "protocol_whitelist", "none", 0);
    av_dict_set(&opts, "format_whitelist", demuxers, 0);
    rc = avformat_open_input(&f, url.c_str(), format, &opts);
    av_dict_free(&opts);
    if (rc < 0 && io_.over_budget()) rc = AVERROR_INVALIDDATA;
    if (rc < 0) throw OpenError(OpenError::Step::Probe, failure_or(rc), rc);  // f is freed
    fmt_.reset(f);
    rc = avformat_find_stream_info(f, nullptr);
    // Without a read failure an error from the analysis is not fatal: the streams found so far may
    // do, and the track search below decides.
    if (rc < 0 && !io_.failure().empty()) throw OpenError(OpenError::Step::Probe, io_.failure(), rc);
    // Must come before the first packet is fetched, otherwise playback would end once the budget
    // was used up. The over_budget() flag outlasts this call.
    io_.end_opening();
    // The budget ran out: what FFmpeg found so far was not a stream it could open.
    if (io_.over_budget()) throw OpenError(OpenError::Step::Probe, failure_or(AVERROR_INVALIDDATA), AVERROR_INVALIDDATA);
    // next_packet() compares against this count to recognise streams that appear during playback.
    initial_streams_ = f->nb_streams;

    const AVCodec* found = nullptr;
    // No decoder is asked for here, so a track that FFmpeg cannot decode is still found and fails
    // later as Step::Decoder, not as NoTrack.
    int index = av_find_best_stream(f, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) throw OpenError(OpenError::Step::NoTrack, "no audio track", index);
    stream_ = f->streams[index];
    const AVCodecParameters* par = stream_->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_AUDIO || par->codec_id == AV_CODEC_ID_NONE)
      throw OpenError(OpenError::Step::NoCodec, "no audio codec", AVERROR_DECODER_NOT_FOUND);
    // The Opus decoder is libopus where FFmpeg has it, like the rest of the program expects.
    if (par->codec_id == AV_CODEC_ID_OPUS) found = avcodec_find_decoder_by_name("libopus");
    if (!found) found = avcodec_find_decoder(par->codec_id);
    if (!found)
      throw OpenError(OpenError::Step::Decoder, error_text(AVERROR_DECODER_NOT_FOUND),
                      AVERROR_DECODER_NOT_FOUND);
    ctx_.reset(avcodec_alloc_context3(found));
    if (!ctx_) throw std::bad_alloc();
    rc = avcodec_parameters_to_context(ctx_.get(), par);
    if (rc >= 0) {
      // The decoder needs the unit of the packets' timestamps to work with them. A thread count of
      // 1 keeps decoding on the calling thread.
      ctx_->pkt_timebase = stream_->time_base;
      ctx_->thread_count = 1;
      rc = avcodec_open2(ctx_.get(), found, nullptr);
    }
    if (rc < 0) throw OpenError(OpenError::Step::Decoder, error_text(rc), rc);

    info_.codec_name = avcodec_get_name(par->codec_id);
    info_.id = static_cast<uint32_t>(index);
    // The time base is stored only when both parts are positive; seek() takes a zero tb_num to
    // mean that there is none.
    if (stream_->time_base.num > 0 && stream_->time_base.den > 0) {
      info_.tb_num = static_cast<uint32_t>(stream_->time_base.num);
      info_.tb_den = static_cast<uint32_t>(stream_->time_base.den);
    }
    info_.rate = par->sample_rate > 0 ? static_cast<uint32_t>(par->sample_rate) : 0;
    info_.channels = par->ch_layout.nb_channels > 0 ? static_cast<uint32_t>(par->ch_layout.nb_channels) : 0;
  }

  const TrackInfo& track() const override { return info_; }

  std::string format_name() const override {
    // The decoder's profile comes first, since decoding can reveal more than the container states;
    // the container's value fills in while the decoder knows none.
    int profile = ctx_->profile != FF_PROFILE_UNKNOWN ? ctx_->profile : stream_->codecpar->profile;
    return ffmpeg::format_name(stream_->codecpar->codec_id, profile);
  }

  // Leaves the packet in packet_ for send_packet(), where it stays valid until the next fetch or
  // seek. Packets of other tracks are returned too, with their index in `track`. After a seek the
  // packet read ahead is handed out once, without reading.
  Fetch next_packet(uint32_t& track) override {
    if (pending_) {
      pending_ = false;
      if (pending_end_) return Fetch::End;
    } else {
      av_packet_unref(packet_.get());
      int rc = av_read_frame(fmt_.get(), packet_.get());
      if (!io_.failure().empty()) throw CodecError(io_.failure(), rc < 0 ? rc : AVERROR(EIO));
      if (rc == AVERROR_EOF) return Fetch::End;
      if (rc < 0) throw CodecError(error_text(rc), rc);
    }
    track = static_cast<uint32_t>(packet_->stream_index);
    if (packet_->stream_index == stream_->index) {
      if (av_packet_get_side_data(packet_.get(), AV_PKT_DATA_PARAM_CHANGE, nullptr) ||
          (seen_packet_ && av_packet_get_side_data(packet_.get(), AV_PKT_DATA_NEW_EXTRADATA, nullptr)))
        return Fetch::FormatChanged;
      seen_packet_ = true;
    } else if (packet_->stream_index >= static_cast<int>(initial_streams_) &&
               fmt_->streams[packet_->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      // A new audio stream mid-way (a chained Ogg stream with another codec, say).
      return Fetch::FormatChanged;
    }
    return Fetch::Packet;
  }

  // Call receive() until it has nothing more before each packet: while frames wait, FFmpeg answers
  // EAGAIN and does not take the packet, and the result is the same as on success. Damaged data is
  // returned rather than thrown, so the caller can go on with the next packet.
  Decoded send_packet() override {
    Decoded d;
    int rc = avcodec_send_packet(ctx_.get(), packet_.get());
    if (rc == 0 || rc == AVERROR(EAGAIN)) return d;
    if (rc == AVERROR_INVALIDDATA) return damaged(rc);
    throw CodecError(error_text(rc), rc);
  }

  // A null packet starts draining: receive() then gives the frames still held back and finally
  // Drained. The decoder takes no more packets until reset().
  void send_end() override { avcodec_send_packet(ctx_.get(), nullptr); }

  // Fetches at most one frame. A default Decoded means the decoder needs more input. Rate and
  // channel count come from the frame and can differ from track(); only a missing rate is filled
  // in from there.
  Decoded receive(std::vector<float>& samples) override {
    Decoded d;
    int rc = avcodec_receive_frame(ctx_.get(), frame_.get());
    if (rc == AVERROR(EAGAIN)) return d;
    if (rc == AVERROR_EOF) {
      d.kind = Decoded::Kind::Drained;
      return d;
    }
    if (rc == AVERROR_INVALIDDATA) return damaged(rc);
    if (rc < 0) throw CodecError(error_text(rc), rc);
    int channels = frame_->ch_layout.nb_channels;
    d.kind = Decoded::Kind::Block;
    d.frames = frame_->nb_samples > 0 ? static_cast<uint32_t>(frame_->nb_samples) : 0;
    d.rate = frame_->sample_rate > 0 ? static_cast<uint32_t>(frame_->sample_rate) : info_.rate;
    d.channels = channels > 0 ? static_cast<uint32_t>(channels) : 0;
    // An empty frame is still a Block, with no samples, so nothing left from an earlier call is
    // taken for its sound.
    if (d.frames == 0 || channels <= 0) {
      samples.clear();
    } else if (!to_floats(frame_.get(), channels, samples)) {
      av_frame_unref(frame_.get());
      throw CodecError("unsupported sample format", AVERROR_PATCHWELCOME);
    }
    av_frame_unref(frame_.get());
    return d;
  }

  // Discards buffered frames and ends draining, but does not move the input. seek() does not do
  // this itself, so frames from before the seek would still come out without this call.
  void reset() override { avcodec_flush_buffers(ctx_.get()); }

  // Moves the input to the time and reports the target and the position reached, both in time base
  // ticks, or in microseconds when the track has no time base.
  void seek(int64_t seconds, uint32_t nanos, int64_t& asked, int64_t& reached) override {
    int index = stream_->index;
    int64_t target;
    if (info_.tb_num) {
      // For 2.5 s at 1/44100 this gives 2,500,000,000 * 44100 / 1,000,000,000 = 110250 ticks. The
      // product would pass 64 bits after about 58 hours at that rate, hence the 128-bit steps; the
      // result is then clamped.
      __int128 ns = static_cast<__int128>(seconds) * 1000000000 + nanos;
      __int128 ts = ns * info_.tb_den / (static_cast<__int128>(info_.tb_num) * 1000000000);
      target = ts > INT64_MAX ? INT64_MAX : ts < INT64_MIN ? INT64_MIN : static_cast<int64_t>(ts);
    } else {
      // Index -1 makes av_seek_frame read the target in AV_TIME_BASE units: 2.5 s is 2,500,000.
      index = -1;
      __int128 us = static_cast<__int128>(seconds) * AV_TIME_BASE + nanos / 1000;
      target = us > INT64_MAX ? INT64_MAX : us < INT64_MIN ? INT64_MIN : static_cast<int64_t>(us);
    }
    // BACKWARD asks for a point at or before the target, so the caller can decode and discard up
    // to the exact time.
    int rc = av_seek_frame(fmt_.get(), index, target, AVSEEK_FLAG_BACKWARD);
    if (rc < 0) {
      if (!io_.failure().empty()) throw CodecError(io_.failure(), rc);
      throw CodecError(error_text(rc), rc);
    }
    asked = target;
    reached = target;
    // Peek at the first packet of the track: its timestamp is where decoding resumes.
    pending_ = true;
    pending_end_ = false;
    for (;;) {
      av_packet_unref(packet_.get());
      rc = av_read_frame(fmt_.get(), packet_.get());
      if (!io_.failure().empty()) throw CodecError(io_.failure(), rc < 0 ? rc : AVERROR(EIO));
      if (rc == AVERROR_EOF) {
        pending_end_ = true;
        return;
      }
      if (rc < 0) throw CodecError(error_text(rc), rc);
      // Packets of other tracks met on the way are dropped and not handed out later.
      if (packet_->stream_index != stream_->index) continue;
      // Without a time base the packet's timestamp cannot be compared with a target in
      // microseconds, so `reached` stays at the target.
      if (index >= 0) {
        if (packet_->pts != AV_NOPTS_VALUE) reached = packet_->pts;
        else if (packet_->dts != AV_NOPTS_VALUE) reached = packet_->dts;
      }
      return;
    }
  }

 private:
  std::string failure_or(int rc) const { return io_.failure().empty() ? error_text(rc) : io_.failure(); }
  static Decoded damaged(int rc) {
    Decoded d;
    d.kind = Decoded::Kind::Damaged;
    d.code = rc;
    d.message = error_text(rc);
    return d;
  }

  Io io_;  // outlives the format context, which reads through it
  std::unique_ptr<AVFormatContext, FormatClose> fmt_;
  std::unique_ptr<AVCodecContext, CodecFree> ctx_;
  std::unique_ptr<AVPacket, PacketFree> packet_;
  std::unique_ptr<AVFrame, FrameFree> frame_;
  AVStream* stream_ = nullptr;
  unsigned initial_streams_ = 0;
  bool pending_ = false;      // the peeked packet after a seek is still to be handed out
  bool pending_end_ = false;  // the seek peeked the end of the input
  bool seen_packet_ = false;
  TrackInfo info_;
};

}  // namespace

void init() {
  // The log level is one setting for the whole process, so it is set once, however many threads
  // open codecs.
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

std::string error_text(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  // For errno codes av_strerror can fall back on the C library's text, which follows the locale;
  // the scope has to live across that call.
  util::CLocaleScope untranslated;
  av_strerror(code, buf, sizeof buf);
  return buf;
}

std::string format_name(int codec_id, int profile) {
  if (codec_id == AV_CODEC_ID_ALAC) return "Apple Lossless";
  if (codec_id == AV_CODEC_ID_AAC) {
    if (profile == FF_PROFILE_AAC_LOW) return "AAC-LC";
    if (profile == FF_PROFILE_AAC_HE) return "HE-AAC";
    if (profile == FF_PROFILE_AAC_HE_V2) return "HE-AAC v2";
  }
  return "AAC";
}

std::unique_ptr<Input> file_input(const std::string& path, int& error) {
  error = 0;
  // c_str() would end at the NUL byte, and "a", NUL, "b" would open the file "a" instead.
  if (util::has_nul(path)) {
    error = ENOENT;
    return nullptr;
  }
  // Opened without blocking and read only when regular: a named pipe must not hold the
  // player (or its caller) in open() for ever.
  util::UniqueFd fd = util::open_regular_fd(path, error);
  if (!fd) return nullptr;
  // release() gives up the descriptor, so that only FileInput closes it.
  return std::make_unique<FileInput>(fd.release());
}

std::unique_ptr<Input> reader_input(std::unique_ptr<audio::decoder::ByteReader> reader) {
  return std::make_unique<ReaderInput>(std::move(reader));
}

std::unique_ptr<Codec> open(std::unique_ptr<Input> input, const std::string& hint,
                            const char* demuxers, const Probing& probing) {
  init();
  return std::make_unique<FfmpegCodec>(std::move(input), hint, demuxers, probing);
}

}  // namespace platform::ffmpeg
