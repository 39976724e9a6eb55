#include "library/tags.h"

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include <taglib/aifffile.h>
#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/tdebuglistener.h>
#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
}

#include "util/fs.h"
#include "util/text.h"

namespace library::tags {
namespace {

// TagLib reports oddities of damaged files through its debug listener; the reader must
// stay silent, so a listener that drops them is installed once.
class Silent : public TagLib::DebugListener {
 public:
  void printMessage(const TagLib::String&) override {}
};

// FFmpeg's default logger prints warnings of its own ("Estimating duration from bitrate")
// to standard error; the program writes only its own diagnostics there, so the default
// level is lowered once. A logging callback installed elsewhere still sees every message.
void silence_libraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    static Silent silent;
    TagLib::setDebugListener(&silent);
    if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_QUIET);
  });
}

struct Picture {
  bool front = false;
  std::string bytes;
};

// What one tag gives, in the generic form the visiting rules work on.
struct Fields {
  std::string title, artist, album, genre, album_artist;
  uint32_t track = 0, disc = 0;
  std::string date;       // the recording date as stored
  std::string year_item;  // the plain text of the year item
  std::vector<Picture> pictures;
};

std::string utf8(const TagLib::String& s) { return s.to8Bit(true); }

std::string first_value(const TagLib::PropertyMap& props, const char* key) {
  auto it = props.find(key);
  if (it == props.end() || it->second.isEmpty()) return {};
  return utf8(it->second.front());
}

// Leading decimal digits of "3" or "3/12"; 0 when there are none or they overflow.
uint32_t leading_number(std::string_view text) {
  text = util::trim(text);
  uint64_t n = 0;
  size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    n = n * 10 + uint64_t(text[i] - '0');
    if (n > UINT32_MAX) return 0;
  }
  return i == 0 ? 0 : uint32_t(n);
}

std::string bytes_of(const TagLib::ByteVector& v) { return std::string(v.data(), v.size()); }

// TagLib 1.13's Tag::properties() is not virtual: ask the concrete tag type.
TagLib::PropertyMap properties_of(TagLib::Tag* tag) {
  if (auto* t = dynamic_cast<TagLib::ID3v2::Tag*>(tag)) return t->properties();
  if (auto* t = dynamic_cast<TagLib::Ogg::XiphComment*>(tag)) return t->properties();
  if (auto* t = dynamic_cast<TagLib::MP4::Tag*>(tag)) return t->properties();
  if (auto* t = dynamic_cast<TagLib::APE::Tag*>(tag)) return t->properties();
  return tag->properties();
}

void generic_fields(TagLib::Tag* tag, Fields& f) {
  f.title = utf8(tag->title());
  f.artist = utf8(tag->artist());
  f.album = utf8(tag->album());
  f.genre = utf8(tag->genre());
  TagLib::PropertyMap props = properties_of(tag);
  // TagLib casts a negative track text to a huge unsigned number; the text is read here
  // when there is one ("7" or "7/12"), the generic number otherwise.
  std::string track = first_value(props, "TRACKNUMBER");
  f.track = track.empty() ? tag->track() : leading_number(track);
  f.album_artist = first_value(props, "ALBUMARTIST");
  if (f.album_artist.empty()) f.album_artist = first_value(props, "ALBUM ARTIST");
  f.disc = leading_number(first_value(props, "DISCNUMBER"));
  f.date = first_value(props, "DATE");
  f.year_item = first_value(props, "YEAR");
  if (f.year_item.empty()) f.year_item = f.date;
  if (f.date.empty() && f.year_item.empty() && tag->year() != 0)
    f.year_item = std::to_string(tag->year());
}

void id3v2_pictures(TagLib::ID3v2::Tag* tag, Fields& f) {
  for (auto* frame : tag->frameList("APIC")) {
    auto* apic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame);
    if (!apic) continue;
    f.pictures.push_back({apic->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover,
                          bytes_of(apic->picture())});
  }
}

void flac_pictures(const TagLib::List<TagLib::FLAC::Picture*>& list, Fields& f) {
  for (auto* p : list)
    f.pictures.push_back({p->type() == TagLib::FLAC::Picture::FrontCover, bytes_of(p->data())});
}

void mp4_pictures(TagLib::MP4::Tag* tag, Fields& f) {
  if (!tag->contains("covr")) return;
  // MP4 covers carry no picture type: each counts as "another type".
  for (const auto& cover : tag->item("covr").toCoverArtList())
    f.pictures.push_back({false, bytes_of(cover.data())});
}

void ape_pictures(TagLib::APE::Tag* tag, Fields& f) {
  // APE binary cover items hold a file name, a NUL, then the image.
  for (const auto& [key, item] : tag->itemListMap()) {
    std::string name = util::ascii_lower(utf8(key));
    if (name.rfind("cover art (", 0) != 0 || item.type() != TagLib::APE::Item::Binary) continue;
    std::string data = bytes_of(item.binaryData());
    size_t nul = data.find('\0');
    data = nul == std::string::npos ? std::string() : data.substr(nul + 1);
    f.pictures.push_back({name == "cover art (front)", std::move(data)});
  }
}

// The text chunks of an AIFF file ("NAME" title, "AUTH" artist), which TagLib skips.
std::optional<Fields> aiff_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  char head[12];
  if (!in.read(head, 12) || std::memcmp(head, "FORM", 4) != 0) return std::nullopt;
  Fields f;
  bool any = false;
  for (int chunks = 0; chunks < 4096; ++chunks) {
    unsigned char h[8];
    if (!in.read(reinterpret_cast<char*>(h), 8)) break;
    uint32_t size = uint32_t(h[4]) << 24 | uint32_t(h[5]) << 16 | uint32_t(h[6]) << 8 | h[7];
    std::string id(reinterpret_cast<char*>(h), 4);
    if ((id == "NAME" || id == "AUTH") && size <= 65536) {
      std::string text(size, '\0');
      if (!in.read(text.data(), size)) break;
      if (size % 2) in.ignore(1);
      if (size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
      text = util::is_utf8(text) ? text : util::latin1_to_utf8(text);
      (id == "NAME" ? f.title : f.artist) = std::move(text);
      any = true;
    } else {
      in.seekg(std::streamoff(size) + (size % 2), std::ios::cur);
      if (!in) break;
    }
  }
  if (!any) return std::nullopt;
  return f;
}

// Trims white space and NUL characters at both ends.
std::string clean(std::string_view text) {
  for (;;) {
    std::string_view before = text;
    text = util::trim(text);
    while (!text.empty() && text.front() == '\0') text.remove_prefix(1);
    while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
    if (text.size() == before.size()) return std::string(text);
  }
}

bool digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A recording date understood as an ISO 8601 form: YYYY, YYYY-MM, YYYY-MM-DD, optionally
// followed by "T" or " " and a time. Returns its year.
std::optional<uint32_t> date_year(std::string_view d) {
  d = util::trim(d);
  if (d.size() < 4 || !digits(d.substr(0, 4))) return std::nullopt;
  uint32_t year = uint32_t(std::stoul(std::string(d.substr(0, 4))));
  std::string_view rest = d.substr(4);
  auto part = [&](int lo, int hi) {
    if (rest.size() < 3 || rest[0] != '-' || !digits(rest.substr(1, 2))) return false;
    int v = (rest[1] - '0') * 10 + (rest[2] - '0');
    rest.remove_prefix(3);
    return v >= lo && v <= hi;
  };
  if (rest.empty()) return year;
  if (!part(1, 12)) return std::nullopt;
  if (rest.empty()) return year;
  if (!part(1, 31)) return std::nullopt;
  if (rest.empty() || rest[0] == 'T' || rest[0] == ' ') return year;
  return std::nullopt;
}

bool in_range(uint32_t y) { return y >= 1000 && y <= 2999; }

// Applies one visited tag to the information gathered so far.
void visit(const Fields& f, bool pictures, Info& info) {
  auto fill = [](std::string& field, const std::string& value) {
    if (field.empty()) field = clean(value);
  };
  fill(info.title, f.title);
  fill(info.artist, f.artist);
  fill(info.album, f.album);
  fill(info.genre, f.genre);
  fill(info.album_artist, f.album_artist);
  if (!info.track && f.track != 0) info.track = f.track;
  if (!info.disc && f.disc != 0) info.disc = f.disc;
  if (!info.year) {
    std::optional<uint32_t> y = date_year(f.date);
    if (!y) y = year_from_text(f.year_item);
    if (y && in_range(*y)) info.year = y;
  }
  if (pictures && !info.picture && !f.pictures.empty()) {
    const Picture* chosen = &f.pictures.front();
    for (const auto& p : f.pictures)
      if (p.front) {
        chosen = &p;
        break;
      }
    info.picture = chosen->bytes;
  }
}

void apply_properties(TagLib::AudioProperties* props, uint64_t file_size, Info& info) {
  if (!props) return;
  int ms = props->lengthInMilliseconds();
  if (ms > 0) info.duration = ms / 1000.0;
  if (props->bitrate() > 0) {
    info.bitrate = uint32_t(props->bitrate());
  } else if (info.duration && file_size > 0) {
    info.bitrate = uint32_t(double(file_size) * 8.0 / *info.duration / 1000.0 + 0.5);
  }
}

// Raw AAC (ADTS) stream detection: after an optional ID3v2 block, an ADTS frame header
// (within the first 1024 bytes) followed by another at the end of its frame.
bool is_adts(TagLib::IOStream* stream, bool& id3_first) {
  stream->seek(0);
  TagLib::ByteVector head = stream->readBlock(10);
  long start = 0;
  id3_first = head.size() == 10 && head.startsWith("ID3");
  if (id3_first) {
    auto b = reinterpret_cast<const unsigned char*>(head.data());
    start = 10 + ((long(b[6] & 0x7f) << 21) | (long(b[7] & 0x7f) << 14) |
                  (long(b[8] & 0x7f) << 7) | long(b[9] & 0x7f));
    if (b[5] & 0x10) start += 10;
  }
  stream->seek(start);
  TagLib::ByteVector buf = stream->readBlock(1024 + 8192 + 7);
  auto b = reinterpret_cast<const unsigned char*>(buf.data());
  size_t n = buf.size();
  auto header_at = [&](size_t i) {
    return i + 7 <= n && b[i] == 0xFF && (b[i + 1] & 0xF6) == 0xF0 && ((b[i + 2] >> 2) & 0xF) < 13;
  };
  for (size_t i = 0; i < 1024 && i + 7 <= n; ++i) {
    if (!header_at(i)) continue;
    size_t len = (size_t(b[i + 3] & 0x03) << 11) | (size_t(b[i + 4]) << 3) | (b[i + 5] >> 5);
    if (len < 7) continue;
    if (header_at(i + len) || i + len == n) return true;
  }
  return false;
}

struct FormatCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};

// Duration and bit rate of a raw AAC file through FFmpeg's ADTS demuxer (local file only).
void adts_properties(const std::filesystem::path& path, Info& info) {
  const AVInputFormat* fmt = av_find_input_format("aac");
  if (!fmt) return;
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "protocol_whitelist", "file", 0);
  AVFormatContext* raw = nullptr;
  std::string url = "file:" + path.string();
  int rc = avformat_open_input(&raw, url.c_str(), fmt, &opts);
  av_dict_free(&opts);
  if (rc < 0) return;
  std::unique_ptr<AVFormatContext, FormatCloser> ctx(raw);
  if (avformat_find_stream_info(ctx.get(), nullptr) < 0) return;
  if (ctx->duration > 0) info.duration = double(ctx->duration) / AV_TIME_BASE;
  int64_t audio = 0;
  for (unsigned i = 0; i < ctx->nb_streams; ++i)
    if (ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      audio = ctx->streams[i]->codecpar->bit_rate;
      break;
    }
  int64_t bps = audio > 0 ? audio : ctx->bit_rate;
  if (bps > 0) info.bitrate = uint32_t((bps + 500) / 1000);
}

// Opens the file by its content and visits its tags: the primary tag first, then every
// tag in file order. Returns false when the file cannot be opened or recognised.
bool read_tags(const std::filesystem::path& path, bool pictures, Info& info) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const uint64_t size = uint64_t(st.st_size);
  silence_libraries();
  TagLib::FileStream stream(path.c_str(), true);
  if (!stream.isOpen()) return false;

  constexpr auto style = TagLib::AudioProperties::Average;
  std::vector<Fields> tags;  // primary first, then all in file order
  auto add = [&](TagLib::Tag* tag, auto&& extra) {
    Fields f;
    if (tag) generic_fields(tag, f);
    if (pictures) extra(f);
    tags.push_back(std::move(f));
  };
  auto none = [](Fields&) {};

  if (TagLib::Ogg::Vorbis::File::isSupported(&stream) ||
             TagLib::Ogg::Opus::File::isSupported(&stream) ||
             TagLib::Ogg::FLAC::File::isSupported(&stream)) {
    std::unique_ptr<TagLib::File> file;
    TagLib::Ogg::XiphComment* tag = nullptr;
    if (TagLib::Ogg::Vorbis::File::isSupported(&stream)) {
      auto* f = new TagLib::Ogg::Vorbis::File(&stream, true, style);
      file.reset(f);
      tag = f->tag();
    } else if (TagLib::Ogg::Opus::File::isSupported(&stream)) {
      auto* f = new TagLib::Ogg::Opus::File(&stream, true, style);
      file.reset(f);
      tag = f->tag();
    } else {
      auto* f = new TagLib::Ogg::FLAC::File(&stream, true, style);
      file.reset(f);
      tag = f->tag();
    }
    if (!file->isValid()) return false;
    apply_properties(file->audioProperties(), size, info);
    auto xiph = [&](Fields& f) {
      if (tag) flac_pictures(tag->pictureList(), f);
    };
    add(tag, xiph);
    add(tag, xiph);
  } else if (TagLib::FLAC::File::isSupported(&stream)) {
    TagLib::FLAC::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), true, style);
    if (!file.isValid()) return false;
    apply_properties(file.audioProperties(), size, info);
    auto xiph = [&](Fields& f) {
      flac_pictures(file.pictureList(), f);
      if (file.hasXiphComment()) flac_pictures(file.xiphComment()->pictureList(), f);
    };
    add(file.hasXiphComment() ? file.xiphComment() : nullptr, xiph);
    if (file.hasID3v2Tag()) add(file.ID3v2Tag(), [&](Fields& f) { id3v2_pictures(file.ID3v2Tag(), f); });
    add(file.hasXiphComment() ? file.xiphComment() : nullptr, xiph);
    if (file.hasID3v1Tag()) add(file.ID3v1Tag(), none);
  } else if (TagLib::MP4::File::isSupported(&stream)) {
    TagLib::MP4::File file(&stream, true, style);
    if (!file.isValid()) return false;
    apply_properties(file.audioProperties(), size, info);
    auto covers = [&](Fields& f) { mp4_pictures(file.tag(), f); };
    add(file.tag(), covers);
    add(file.tag(), covers);
  } else if (TagLib::RIFF::WAV::File::isSupported(&stream)) {
    TagLib::RIFF::WAV::File file(&stream, true, style);
    if (!file.isValid()) return false;
    apply_properties(file.audioProperties(), size, info);
    auto id3 = [&](Fields& f) { id3v2_pictures(file.ID3v2Tag(), f); };
    if (file.hasID3v2Tag()) add(file.ID3v2Tag(), id3);
    if (file.hasInfoTag()) add(file.InfoTag(), none);
    if (file.hasID3v2Tag()) add(file.ID3v2Tag(), id3);
  } else if (TagLib::RIFF::AIFF::File::isSupported(&stream)) {
    TagLib::RIFF::AIFF::File file(&stream, true, style);
    if (!file.isValid()) return false;
    apply_properties(file.audioProperties(), size, info);
    auto id3 = [&](Fields& f) { id3v2_pictures(file.tag(), f); };
    if (file.hasID3v2Tag()) add(file.tag(), id3);
    if (auto text = aiff_text(path)) tags.push_back(std::move(*text));
    if (file.hasID3v2Tag()) add(file.tag(), id3);
  } else if (TagLib::MPEG::File::isSupported(&stream)) {
    TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), true, style);
    if (!file.isValid()) return false;
    apply_properties(file.audioProperties(), size, info);
    auto id3 = [&](Fields& f) { id3v2_pictures(file.ID3v2Tag(), f); };
    if (file.hasID3v2Tag()) add(file.ID3v2Tag(), id3);
    if (file.hasID3v2Tag()) add(file.ID3v2Tag(), id3);
    if (file.hasAPETag()) add(file.APETag(), [&](Fields& f) { ape_pictures(file.APETag(), f); });
    if (file.hasID3v1Tag()) add(file.ID3v1Tag(), none);
  } else if (bool id3_first = false; is_adts(&stream, id3_first)) {
    // TagLib 1.13 has no ADTS reader: its MPEG reader still reads an ID3v2 block at the
    // start (without audio properties), and FFmpeg measures the stream. Without a block
    // at the start the MPEG reader would search the whole stream for one, so it is not
    // asked then.
    adts_properties(path, info);
    if (id3_first) {
      TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
      auto id3 = [&](Fields& f) { id3v2_pictures(file.ID3v2Tag(), f); };
      if (file.hasID3v2Tag()) add(file.ID3v2Tag(), id3);
      if (file.hasID3v2Tag()) add(file.ID3v2Tag(), id3);
    }
  } else {
    return false;
  }
  for (const auto& f : tags) visit(f, pictures, info);
  return true;
}

void name_rules(const std::filesystem::path& path, Info& info) {
  std::string stem = util::utf8_lossy(path.stem().native());
  size_t dash = stem.find(" - ");
  if (dash != std::string::npos && info.artist.empty()) {
    std::string title(util::trim(std::string_view(stem).substr(dash + 3)));
    // A name like "Artist - .mp3" would leave no title: keep the whole stem then.
    if (!title.empty()) {
      info.artist = std::string(util::trim(std::string_view(stem).substr(0, dash)));
      info.title = std::move(title);
      return;
    }
  }
  info.title = std::move(stem);
}

}  // namespace

std::optional<uint32_t> year_from_text(std::string_view text) {
  if (text.size() < 4) return std::nullopt;
  // The fourth byte must end a character: the first four bytes are whole characters.
  if (!util::is_utf8(text.substr(0, 4))) return std::nullopt;
  std::string_view four = text.substr(0, 4);
  if (four.front() == '+') four.remove_prefix(1);
  if (!digits(four)) return std::nullopt;
  uint32_t y = uint32_t(std::stoul(std::string(four)));
  if (!in_range(y)) return std::nullopt;
  return y;
}

Info read(const std::filesystem::path& path, bool pictures) {
  Info info;
  bool ok = false;
  if (!util::has_nul(path.native())) {
    try {
      ok = read_tags(path, pictures, info);
    } catch (...) {
      ok = false;
    }
    if (!ok) info = Info{};
  }
  if (info.title.empty()) name_rules(path, info);
  return info;
}

Info name_only(std::string_view file_name) {
  return read(std::filesystem::path("/-") / std::string(file_name), false);
}

}  // namespace library::tags
