/*
 * Turns local files and station streams into interleaved stereo floats through one of three kinds
 * of source. For a file the extension picks the decoder, and one that the general decoder refuses
 * gets a second try with the native one. For a stream the first bytes decide, and they are then
 * replayed in front of the rest. Each source decodes into its own scratch buffer and passes the
 * result through append_stereo, which settles the channel count.
 */
#include "audio/decoder.h"

#include <cerrno>
#include <cmath>

extern "C" {
#include <libavutil/error.h>
}

#include "audio/decoder_sources.h"
#include "platform/ffmpeg_codec.h"
#include "util/fs.h"
#include "util/text.h"

namespace audio::decoder {

namespace {

constexpr size_t SNIFF_SIZE = 8192;
constexpr size_t AAC_READ = 4096;
// Limit on damaged packets in a row, since a decoded block sets the count back to 0; the 101st
// throws.
constexpr uint32_t MAX_DAMAGED = 100;

Error open_error(const platform::ffmpeg::OpenError& e) {
  using Step = platform::ffmpeg::OpenError::Step;
  switch (e.step()) {
    case Step::Probe: return Error(std::string("unrecognised audio format: ") + e.what());
    case Step::NoTrack: return Error("no audio track");
    case Step::NoCodec: return Error("no audio codec");
    case Step::Decoder: break;
  }
  return Error(std::string("cannot decode this audio: ") + e.what());
}

// The text of a failed file opening (`file_input`'s error).
Error file_error(int err) {
  if (err == ENOENT) return Error("file not found");
  if (err == util::NOT_REGULAR) return Error("not a regular file");
  return Error(util::os_error(err));
}

bool starts_with(const uint8_t* p, size_t n, std::string_view s) {
  return n >= s.size() && std::equal(s.begin(), s.end(), p);
}

std::unique_ptr<PcmSource> native_source(const std::string& path) {
  return std::make_unique<NativeSource>(platform::ffmpeg::NativeAudioFile::open(path));
}

}  // namespace

void append_stereo(std::vector<float>& out, const float* samples, size_t count, uint32_t channels) {
  switch (channels) {
    case 0:
      return;
    case 1:
      out.reserve(out.size() + 2 * count);
      for (size_t i = 0; i < count; ++i) {
        out.push_back(samples[i]);
        out.push_back(samples[i]);
      }
      return;
    case 2:
      out.insert(out.end(), samples, samples + count);
      return;
    default: {
      // Whole frames only: 7 samples of 3 channels give 2 frames, so 4 samples are appended and
      // the seventh is ignored.
      size_t frames = count / channels;
      out.reserve(out.size() + 2 * frames);
      for (size_t f = 0; f < frames; ++f) {
        out.push_back(samples[f * channels]);
        out.push_back(samples[f * channels + 1]);
      }
    }
  }
}

// ---- DecoderSource

DecoderSource::DecoderSource(std::unique_ptr<platform::Codec> codec) : codec_(std::move(codec)) {
  const platform::TrackInfo& t = codec_->track();
  codec_name_ = t.codec_name;
  track_ = t.id;
  tb_num_ = t.tb_num;
  // A zero numerator marks a track without a usable time base; seek checks for it and then trims
  // nothing.
  tb_den_ = t.tb_num ? t.tb_den : 1;
  rate_ = t.rate ? t.rate : 44100;
}

std::unique_ptr<DecoderSource> DecoderSource::open(std::unique_ptr<ByteReader> input,
                                                   const std::string& hint) {
  try {
    return std::make_unique<DecoderSource>(platform::ffmpeg::open(platform::ffmpeg::reader_input(std::move(input)),
                                                                  hint, platform::ffmpeg::GENERAL_DEMUXERS,
                                                                  platform::ffmpeg::STREAM_PROBING));
  } catch (const platform::ffmpeg::OpenError& e) {
    throw open_error(e);
  }
}

std::unique_ptr<DecoderSource> DecoderSource::open_path(const std::string& path, const std::string& hint) {
  int err = 0;
  auto input = platform::ffmpeg::file_input(path, err);
  if (!input) throw file_error(err);
  return open_input(std::move(input), hint);
}

std::unique_ptr<DecoderSource> DecoderSource::open_input(std::unique_ptr<platform::ffmpeg::Input> input,
                                                         const std::string& hint) {
  try {
    return std::make_unique<DecoderSource>(
        platform::ffmpeg::open(std::move(input), hint, platform::ffmpeg::GENERAL_DEMUXERS));
  } catch (const platform::ffmpeg::OpenError& e) {
    throw open_error(e);
  }
}

void DecoderSource::damaged(const std::string& message) {
  if (++damaged_ > MAX_DAMAGED) throw Error("too many damaged packets: " + message);
}

bool DecoderSource::read(std::vector<float>& out) {
  using Kind = platform::Decoded::Kind;
  // The decoder is asked for output before a packet is fetched, because one packet can yield
  // several blocks. A new packet is fetched only when receive has neither a block, nor damage, nor
  // the end to report.
  for (;;) {
    platform::Decoded d;
    try {
      d = codec_->receive(scratch_);
    } catch (const platform::CodecError& e) {
      throw Error(e.what());
    }
    if (d.kind == Kind::Block) {
      damaged_ = 0;
      if (d.frames == 0) continue;
      // Each block carries its own rate and channel count (an MP3 going from mono to stereo):
      // the channel mapping is per block and the player follows a new rate.
      rate_ = d.rate;
      const uint32_t c = d.channels;
      // The trimming left over from a seek counts frames, while the buffer counts samples. With
      // skip_ at 1500 and stereo blocks of 1152 frames, the first block is dropped whole (2304
      // samples, and read returns true with nothing appended) and the next loses 348 frames. The
      // max keeps a block with 0 channels from dividing by zero.
      uint64_t t = std::min<uint64_t>(skip_, scratch_.size() / std::max<uint32_t>(c, 1));
      skip_ -= t;
      size_t drop = static_cast<size_t>(t) * c;
      append_stereo(out, scratch_.data() + drop, scratch_.size() - drop, c);
      return true;
    }
    if (d.kind == Kind::Damaged) {
      damaged(d.message);
      continue;
    }
    // Once send_end has been called, a decoder that asks for more input has nothing left to give,
    // so that counts as the end too.
    if (d.kind == Kind::Drained || ended_) return false;

    uint32_t track = 0;
    platform::Codec::Fetch f;
    try {
      f = codec_->next_packet(track);
    } catch (const platform::CodecError& e) {
      throw Error(e.what());
    }
    if (f == platform::Codec::Fetch::FormatChanged) throw Error("stream changed format");
    if (f == platform::Codec::Fetch::End) {
      // Let the decoder give out the frames it still holds, then the end.
      codec_->send_end();
      ended_ = true;
      continue;
    }
    if (track != track_) continue;
    try {
      d = codec_->send_packet();
    } catch (const platform::CodecError& e) {
      throw Error(e.what());
    }
    if (d.kind == Kind::Damaged) damaged(d.message);
  }
}

void DecoderSource::seek(double seconds) {
  if (!std::isfinite(seconds)) throw Error("bad position");
  // Rounding down keeps the fraction from going negative: -0.5 becomes -1 s plus 500,000,000 ns.
  double whole = std::floor(seconds);
  if (std::fabs(whole) > 9223372036854775808.0) throw Error("bad position");
  double frac = std::round((seconds - whole) * 1e9);
  // 2^63 itself passes the check above but doesn't fit int64_t, so it is clamped instead of cast.
  int64_t secs = whole >= 9223372036854775807.0 ? INT64_MAX : static_cast<int64_t>(whole);
  uint32_t nanos = static_cast<uint32_t>(frac);
  // Rounding can fill up the second: 2.9999999999 gives 1,000,000,000 ns, which is carried over to
  // 3 s and 0 ns.
  if (frac >= 1e9) {
    if (secs < INT64_MAX) ++secs;
    nanos = 0;
  }
  int64_t asked = 0, reached = 0;
  try {
    codec_->seek(secs, nanos, asked, reached);
  } catch (const platform::CodecError& e) {
    throw Error(std::string("cannot seek: ") + e.what());
  }
  codec_->reset();
  ended_ = false;
  skip_ = 0;
  // The codec may land before the position asked for; the gap becomes frames for read to drop.
  // With a time base of 1/1000, asked 5000, reached 4900 and a rate of 44100 Hz, that is 100 /
  // 1000 * 44100 = 4410 frames.
  if (tb_num_ && asked > reached) {
    double frames = static_cast<double>(asked - reached) * tb_num_ / tb_den_ * rate_;
    skip_ = static_cast<uint64_t>(std::round(frames));
  }
}

std::string DecoderSource::describe() const {
  return codec_name_ + " " + std::to_string(rate_) + " Hz (FFmpeg)";
}

// ---- NativeSource, AacSource

bool NativeSource::read(std::vector<float>& out) {
  scratch_.clear();
  bool more = file_->read(scratch_);
  append_stereo(out, scratch_.data(), scratch_.size(), file_->channels());
  return more;
}

bool AacSource::read(std::vector<float>& out) {
  for (;;) {
    scratch_.clear();
    // Frames from earlier pushes come out first, so the reader, which may block, is asked only
    // when the decoder has nothing to give.
    aac_->pull(scratch_);
    if (!scratch_.empty()) {
      since_samples_ = 0;
      append_stereo(out, scratch_.data(), scratch_.size(), aac_->channels());
      return true;
    }
    // Bytes without a single frame in them (a stream of zeros) end the stream as a probe
    // that found nothing would, rather than being read for as long as they come.
    if (since_samples_ >= size_t(platform::ffmpeg::OPENING_BUDGET))
      throw Error("unrecognised audio format: " + platform::ffmpeg::error_text(AVERROR_INVALIDDATA));
    uint8_t buf[AAC_READ];
    size_t n = reader_->read(buf, sizeof buf);
    if (n == 0) return false;
    since_samples_ += n;
    aac_->push(buf, n);
  }
}

void AacSource::seek(double) { throw Error("this can't be rewound or skipped through"); }

// ---- choosing a source

Route sniff(const uint8_t* b, size_t n, std::string_view content_type) {
  // The bytes take precedence over the server's header: container marks first, then AAC frames,
  // then a web page, and the content type only when none of these match.
  if (starts_with(b, n, "OggS") || starts_with(b, n, "fLaC")) return Route::General;
  if (n >= 8) {
    for (size_t i = 0; i + 7 < n; ++i) {
      size_t len = 0;
      if (!platform::adts_header(b + i, len)) continue;
      // One header can turn up by chance, so a second must follow exactly one frame length later.
      // A header at 3 with length 200 needs another at 203, hence at least 210 bytes.
      if (i + len > n || n - i - len < 7) continue;
      size_t next = 0;
      if (platform::adts_header(b + i + len, next)) return Route::Aac;
    }
  }
  std::string head = util::ascii_lower(
      util::utf8_lossy(std::string_view(reinterpret_cast<const char*>(b), std::min<size_t>(n, 256))));
  if (head.find("<html") != std::string::npos || head.find("<!doctype") != std::string::npos)
    return Route::WebPage;
  if (util::ascii_lower(content_type).find("aac") != std::string::npos) return Route::Aac;
  return Route::General;
}

std::unique_ptr<PcmSource> open_file(const std::filesystem::path& path) {
  const std::string& native = path.native();
  std::string ext_bytes;
  if (path.has_extension()) ext_bytes = path.extension().native().substr(1);
  const std::string ext = util::ascii_lower(util::utf8_lossy(ext_bytes));
  if (ext == "m4p") throw Error("this file is copy-protected");
  if (ext == "m4a" || ext == "m4b" || ext == "mp4" || ext == "aac") return native_source(native);
  const std::string hint = util::is_utf8(ext_bytes) ? ext_bytes : std::string();
  int err = 0;
  auto input = platform::ffmpeg::file_input(native, err);
  // Thrown outside the try below, so a file that can't be opened isn't offered to the native
  // decoder.
  if (!input) throw file_error(err);
  try {
    return DecoderSource::open_input(std::move(input), hint);
  } catch (const Error& first) {
    // The general decoder could not take it: the native decoder may.
    try {
      return native_source(native);
    } catch (const Error&) {
      throw first;
    }
  }
}

std::unique_ptr<PcmSource> open_stream(std::unique_ptr<ByteReader> reader, std::string_view content_type) {
  std::vector<uint8_t> buf(SNIFF_SIZE);
  size_t n = 0;
  try {
    // A read may return fewer bytes than asked for, so this goes on until the buffer is full or
    // the stream ends.
    while (n < buf.size()) {
      size_t got = reader->read(buf.data() + n, buf.size() - n);
      if (got == 0) break;
      n += got;
    }
  } catch (const std::exception& e) {
    throw Error(std::string("stream: ") + e.what());
  }
  if (n == 0) throw Error("the station sent no data");
  const Route route = sniff(buf.data(), n, content_type);
  if (route == Route::WebPage) throw Error("the station sent a web page instead of audio");
  buf.resize(n);
  if (route == Route::Aac) {
    // If the AAC decoder can't be opened, this stays null and the general decoder gets the same
    // stream with an "aac" hint.
    std::unique_ptr<platform::AacStream> aac;
    try {
      aac = platform::ffmpeg::AacDecoder::open();
    } catch (const Error&) {
    }
    auto prefixed = std::make_unique<PrefixedReader>(std::move(buf), std::move(reader));
    if (aac) return std::make_unique<AacSource>(std::move(prefixed), std::move(aac));
    return DecoderSource::open(std::move(prefixed), "aac");
  }
  return DecoderSource::open(std::make_unique<PrefixedReader>(std::move(buf), std::move(reader)), "");
}

}  // namespace audio::decoder
