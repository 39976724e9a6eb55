// Classic skin archives: a ".wsz" file (a ZIP archive) read into named parts, every bitmap
// re-encoded as PNG, and the two text files of a skin read into colours.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace skins {

// Part name (lower case) to bytes: one of BITMAP_NAMES (always PNG bytes) or "pledit.txt"
// / "viscolor.txt" (the file as stored). A skin is usable only when it holds "main".
using SkinParts = std::map<std::string, std::string>;

inline constexpr std::string_view BITMAP_NAMES[] = {
    "main",  "titlebar", "cbuttons", "playpaus", "monoster", "posbar", "volume", "balance",
    "shufrep", "numbers", "nums_ex", "text",    "eqmain",   "eq_ex",  "pledit"};

// Entries declaring more than this uncompressed size are skipped unread.
inline constexpr uint64_t ENTRY_LIMIT = 4'194'304;
// The most one archive may make the reader inflate, counted by declared sizes: far above
// what 17 parts of at most ENTRY_LIMIT need, far below what thousands of spoilt
// candidates for one part would cost. Candidates beyond it are skipped unread.
inline constexpr uint64_t INFLATE_BUDGET = 268'435'456;
// Bitmaps declaring more pixels than this are refused before any pixel buffer is made:
// far above any classic skin bitmap, far below what a hostile header could ask for.
inline constexpr uint64_t SKIN_PIXEL_CAP = 4'194'304;

inline constexpr std::string_view NOT_A_SKIN = "That isn't a skin file (.wsz).";
inline constexpr std::string_view NO_MAIN = "That skin file has no main window picture (main.bmp).";

// The playlist colours and font of "pledit.txt". Colours are "#" and six hexadecimal
// digits in the case the file wrote them.
struct Colors {
  std::string normal = "#00E000";
  std::string current = "#FFFFFF";
  std::string normal_bg = "#000000";
  std::string selected_bg = "#1E3A8A";
  std::string font = "Arial";
  bool operator==(const Colors&) const = default;
};

// The part a file gives, by its name (already ASCII-lower-cased, no folder): the two
// text names as they stand; "<bitmap name>.bmp" or ".png" through to_png. None for any
// other name, or a bitmap that does not decode.
enum class PartKind { None, Text, Bitmap };
// What the name alone says: the part's name and kind (no data needed).
std::pair<PartKind, std::string> classify(std::string_view lower_name);
std::optional<std::pair<std::string, std::string>> part_for(std::string_view lower_name, std::string bytes);

// PNG data (signature first) unchanged; any other picture decoded by its magic bytes (BMP
// with RLE, PNG, JPEG, GIF, WebP) and written as an 8-bit RGB PNG. None when it does not
// decode or declares more than SKIN_PIXEL_CAP pixels.
std::optional<std::string> to_png(std::string_view bytes);

// An archive in memory into its parts, or NOT_A_SKIN / NO_MAIN. Entries that are
// directories, declare more than ENTRY_LIMIT bytes, cannot be read (damaged, encrypted,
// bad CRC, an unsupported method, more or less data than declared) or do not decode are
// skipped. Of several entries giving one part the last usable one wins; each part's
// entries are tried from the last backwards, so only the winner is decoded.
util::Result<SkinParts> read_wsz(std::string_view bytes, uint64_t inflate_budget = INFLATE_BUDGET);

// Never fail: bad lines are skipped, missing values keep their defaults; invalid UTF-8
// is replaced first.
Colors read_pledit(std::string_view text);
// At most 24 colours, each "#" and six lower-case hexadecimal digits.
std::vector<std::string> read_viscolor(std::string_view text);

}  // namespace skins
