/*
 * Turns skin files held in memory into parts keyed by name. read_wsz first groups the archive's
 * entries by part with classify, then tries each part's candidates until one works, sending
 * bitmaps through to_png. part_for takes the same route for a single loose file. The two text
 * readers walk their input with each_line and skip what they can't use. No state is kept between
 * calls.
 */
#include "skins/archive.h"

#include <png.h>

#include <algorithm>
#include <charconv>
#include <csetjmp>
#include <unordered_map>

#include "library/art_image.h"
#include "platform/zip.h"
#include "util/text.h"

namespace skins {

namespace {

bool is_bitmap_name(std::string_view base) {
  return std::find(std::begin(BITMAP_NAMES), std::end(BITMAP_NAMES), base) != std::end(BITMAP_NAMES);
}

// Collects the output in memory: libpng hands back, through png_get_io_ptr, the pointer given to
// png_set_write_fn.
struct PngWriter {
  std::string out;
  static void write(png_structp png, png_bytep data, png_size_t length) {
    static_cast<PngWriter*>(png_get_io_ptr(png))->out.append(reinterpret_cast<const char*>(data), length);
  }
  static void flush(png_structp) {}
};

// libpng reports errors by jumping back to the setjmp here; this function holds no object
// with a destructor, so the jump skips nothing.
bool write_rgb(png_structp png, png_infop info, png_bytep* rows, uint32_t w, uint32_t h, PngWriter* writer) {
  // setjmp returns 0 on the first pass and nonzero when a later libpng call fails, so it must run
  // before those calls.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, writer, PngWriter::write, PngWriter::flush);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_rows(png, info, rows);
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  return true;
}

// An 8-bit RGB PNG of the image, or none when libpng fails.
std::optional<std::string> encode_png(const library::art::Image& image) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return std::nullopt;
  }
  PngWriter writer;
  // libpng only borrows these pointers into the image, so rows and image must outlive write_rgb.
  // The size_t cast keeps the offset out of 32-bit arithmetic: row 2 of an image 275 pixels wide
  // starts at byte 2 * 275 * 3 = 1650.
  std::vector<png_bytep> rows(image.height);
  for (uint32_t y = 0; y < image.height; ++y)
    rows[y] = const_cast<png_bytep>(image.rgb.data() + size_t(y) * image.width * 3);
  const bool ok = write_rgb(png, info, rows.data(), image.width, image.height, &writer);
  png_destroy_write_struct(&png, &info);
  if (!ok) return std::nullopt;
  return std::move(writer.out);
}

// Lines split at line feeds, each without one trailing carriage return.
template <class F>
void each_line(std::string_view text, F&& f) {
  // The callback returns false to stop early. As start may equal the size, empty text or a final
  // line feed still yields an empty line. "a\r\nb" yields "a" and "b", then start is 5, past the
  // size of 4.
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!f(line)) return;
    start = end + 1;
  }
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Only the first six characters after any '#' signs count, so "##00ff00aa" becomes "#00ff00";
// fewer than six, or a non-hex one among them, gives none.
std::optional<std::string> pledit_colour(std::string_view value) {
  while (!value.empty() && value.front() == '#') value.remove_prefix(1);
  if (value.size() < 6) return std::nullopt;
  for (size_t i = 0; i < 6; ++i)
    if (!is_hex(value[i])) return std::nullopt;
  return "#" + std::string(value.substr(0, 6));
}

}  // namespace

std::pair<PartKind, std::string> classify(std::string_view name) {
  if (name == "pledit.txt" || name == "viscolor.txt") return {PartKind::Text, std::string(name)};
  // Cutting at the last dot gives "main.old.bmp" the base "main.old", which is refused. Text parts
  // keep their extension, so "pledit.txt" and the bitmap "pledit" are separate keys.
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {PartKind::None, {}};
  const std::string_view base = name.substr(0, dot), ext = name.substr(dot + 1);
  if ((ext != "bmp" && ext != "png") || !is_bitmap_name(base)) return {PartKind::None, {}};
  return {PartKind::Bitmap, std::string(base)};
}

std::optional<std::pair<std::string, std::string>> part_for(std::string_view name, std::string bytes) {
  auto [kind, part] = classify(name);
  if (kind == PartKind::None) return std::nullopt;
  if (kind == PartKind::Text) return std::pair{std::move(part), std::move(bytes)};
  auto png = to_png(bytes);
  if (!png) return std::nullopt;
  return std::pair{std::move(part), std::move(*png)};
}

std::optional<std::string> to_png(std::string_view bytes) {
  if (bytes.size() >= 4 && bytes.substr(0, 4) == "\x89PNG") return std::string(bytes);
  auto image = library::art::decode(bytes, SKIN_PIXEL_CAP);
  if (!image) return std::nullopt;
  return encode_png(*image);
}

util::Result<SkinParts> read_wsz(std::string_view bytes, uint64_t budget) {
  auto archive = platform::zip::Archive::open(bytes);
  if (!archive) return util::Err{std::string(NOT_A_SKIN)};

  // Each part's candidate entries in central-directory order.
  std::vector<std::string> order;
  // The map has no dependable order, so the vector above remembers when each part first appeared;
  // that decides which parts spend the budget first.
  std::unordered_map<std::string, std::vector<platform::zip::Entry>> candidates;
  const uint64_t count = archive->count();
  for (uint64_t i = 0; i < count; ++i) {
    auto entry = archive->entry(i);
    if (!entry || entry->is_dir || entry->size > ENTRY_LIMIT) continue;
    // Folders are ignored with either slash, so "Base/MAIN.BMP" and "main.bmp" compete for the
    // same part.
    const size_t cut = entry->name.find_last_of("/\\");
    const std::string name =
        util::ascii_lower(cut == std::string::npos ? entry->name : entry->name.substr(cut + 1));
    auto [kind, part] = classify(name);
    if (kind == PartKind::None) continue;
    auto& list = candidates[part];
    if (list.empty()) order.push_back(part);
    list.push_back(std::move(*entry));
  }

  // The last entry that reads and decodes is the one the archive's order would leave.
  SkinParts parts;
  for (const auto& part : order) {
    const auto& list = candidates[part];
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      // The extra 1 makes empty entries cost something too: with 100 left, an entry of 100 bytes
      // needs 101 and is refused. A budget of 0 then stops every later part as well, since each
      // candidate needs at least 1; parts already read stay.
      if (it->size + 1 > budget) {
        budget = 0;
        break;
      }
      // Charged before reading, so entries that fail to read or decode use up the budget too.
      budget -= it->size + 1;
      auto data = archive->read(*it);
      if (!data) continue;
      if (part.ends_with(".txt")) {
        parts[part] = std::move(*data);
        break;
      }
      if (auto png = to_png(*data)) {
        parts[part] = std::move(*png);
        break;
      }
    }
  }
  if (!parts.contains("main")) return util::Err{std::string(NO_MAIN)};
  return parts;
}

Colors read_pledit(std::string_view raw) {
  const std::string text = util::utf8_lossy(raw);
  Colors c;
  each_line(text, [&](std::string_view line) {
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return true;
    const std::string key = util::ascii_lower(util::trim(line.substr(0, eq)));
    const std::string_view value = util::trim(line.substr(eq + 1));
    if (key.empty()) return true;
    // Stays null for other keys. A repeated key replaces the earlier value, but only when its
    // colour parses.
    std::string* field = key == "normal"       ? &c.normal
                         : key == "current"    ? &c.current
                         : key == "normalbg"   ? &c.normal_bg
                         : key == "selectedbg" ? &c.selected_bg
                                               : nullptr;
    if (field) {
      if (auto colour = pledit_colour(value)) *field = std::move(*colour);
    } else if (key == "font") {
      if (!value.empty() && value.size() < 60) c.font = std::string(value);
    }
    return true;
  });
  return c;
}

std::vector<std::string> read_viscolor(std::string_view raw) {
  const std::string text = util::utf8_lossy(raw);
  std::vector<std::string> out;
  each_line(text, [&](std::string_view line) {
    // The first three runs of digits; each must be 0 to 255 or it is dropped.
    int pieces = 0;
    std::vector<int> numbers;
    size_t i = 0;
    while (i < line.size() && pieces < 3) {
      if (line[i] < '0' || line[i] > '9') {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < line.size() && line[j] >= '0' && line[j] <= '9') ++j;
      // Counted even if the number is dropped below: "300,1,2,3" stops after 300, 1 and 2 with two
      // numbers kept, so the line gives no colour and the 3 can't slide into place.
      ++pieces;
      unsigned value = 0;
      auto [end, ec] = std::from_chars(line.data() + i, line.data() + j, value);
      if (ec == std::errc() && end == line.data() + j && value <= 255) numbers.push_back(int(value));
      i = j;
    }
    if (numbers.size() == 3) {
      static constexpr char HEX[] = "0123456789abcdef";
      std::string colour = "#";
      // High four bits, then low: 24,33,41 becomes "#182129".
      for (int n : numbers) {
        colour += HEX[n >> 4];
        colour += HEX[n & 15];
      }
      out.push_back(std::move(colour));
    }
    // Lines without a colour take no slot, so later colours move up.
    return out.size() < 24;
  });
  return out;
}

}  // namespace skins
