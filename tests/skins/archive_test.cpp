// Skin archives: which entries become which parts, what wins, what is skipped, the
// bitmaps' re-encoding, and the two text files.
#include <gtest/gtest.h>

#include <cstring>

#include "library/art_image.h"
#include "skins/archive.h"
#include "skins/fixtures.h"

using namespace skin_fixtures;
using skins::read_wsz;

namespace {

// Index lists used with this palette must stay below 4, since rgb_of looks colours up without a
// range check.
const std::vector<Rgb> PALETTE = {{0, 0, 0}, {255, 0, 0}, {0, 200, 0}, {10, 20, 250}};

// A 5 by 3 picture in palette indices: a bottom row that differs from the top, runs and
// single pixels, and a width whose rows need padding in every layout.
const std::vector<uint8_t> PICTURE = {1, 1, 1, 2, 3,  //
                                      0, 2, 0, 2, 0,  //
                                      3, 3, 1, 1, 1};

// Gives the expected pixels in the decoder's form, top row first and three bytes a pixel: with
// PALETTE, {1, 2} becomes 255, 0, 0, 0, 200, 0.
std::vector<uint8_t> rgb_of(const std::vector<uint8_t>& index, const std::vector<Rgb>& palette) {
  std::vector<uint8_t> out;
  for (uint8_t i : index) out.insert(out.end(), {palette[i].r, palette[i].g, palette[i].b});
  return out;
}

// A picture that does not decode gives an empty list, so a comparison with real pixels fails
// instead of crashing the test.
std::vector<uint8_t> pixels(const std::string& png) {
  auto image = library::art::decode(png);
  return image ? image->rgb : std::vector<uint8_t>{};
}

// The PNG comes from to_png itself, by way of a 24-bit bitmap, so tests built on it lean on the
// conversion that BitmapLayoutsDecodeToTheSamePixels checks.
std::string png_of(uint32_t w, uint32_t h, const std::vector<uint8_t>& index) {
  return *skins::to_png(bmp(Layout::Rgb24, w, h, index, PALETTE));
}

// Its size matters to the inflate budget test: 54 bytes of headers, 16 of palette and three rows
// of 5 padded to 8 make 94.
std::string main_bmp() { return bmp(Layout::Pal8, 5, 3, PICTURE, PALETTE); }

}  // namespace

TEST(SkinArchive, EntryNamesGiveParts) {
  const std::string b = main_bmp();
  // The bitmaps that must not appear hold the same good picture as MAIN.BMP, so their names alone
  // can be what keeps them out.
  const std::string archive = make_zip({
      {"MySkin/", ""},
      {"MySkin/MAIN.BMP", b},
      {"a\\b\\Titlebar.png", png_of(1, 1, {2})},
      {"deep/er/PLEDIT.TXT", "[Text]\r\nNormal=#00ff00\r\n"},
      {"viscolor.txt", "1,2,3\n"},
      {"nums_ex.bmp", b},
      {"volume.jpeg", b},
      {"eqmain", b},
      {"readme.txt", "hello"},
      {"main.bmpx", b},
      {"cbuttons.BMP.bak", b},
      {"notapart.bmp", b},
  });
  auto parts = read_wsz(archive);
  ASSERT_TRUE(parts) << parts.error();
  std::vector<std::string> names;
  for (const auto& [name, _] : parts.value()) names.push_back(name);
  // The parts come back sorted by name, not in archive order. Folders, either kind of slash and
  // letter case fall away, but the .jpeg ending, a missing ending and a second ending after .BMP
  // give no part.
  EXPECT_EQ(names, (std::vector<std::string>{"main", "nums_ex", "pledit.txt", "titlebar", "viscolor.txt"}));
  EXPECT_EQ(parts.value()["pledit.txt"], "[Text]\r\nNormal=#00ff00\r\n");  // texts as stored
  EXPECT_EQ(pixels(parts.value()["main"]), rgb_of(PICTURE, PALETTE));
}

TEST(SkinArchive, LaterEntriesWinUnlessTheyDoNotDecode) {
  const std::string red = png_of(1, 1, {1}), green = png_of(1, 1, {2});
  // Folder and ending are no part of the key, so main.bmp and x/main.png compete for the one part
  // "main".
  auto later = read_wsz(make_zip({{"main.bmp", bmp(Layout::Rgb24, 1, 1, {1}, PALETTE)}, {"x/main.png", green}}));
  ASSERT_TRUE(later);
  EXPECT_EQ(later.value()["main"], green);
  // The later entry starts with the BMP signature but does not decode, so it must not displace the
  // earlier picture.
  auto kept = read_wsz(make_zip({{"main.png", red}, {"main.bmp", "BM this is no bitmap"}}));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept.value()["main"], red);
  // Texts are taken as stored, so here position alone decides, across a different folder and
  // letter case.
  auto texts = read_wsz(make_zip({{"main.png", red}, {"pledit.txt", "one"}, {"A/PLEDIT.txt", "two"}}));
  EXPECT_EQ(texts.value()["pledit.txt"], "two");
}

TEST(SkinArchive, FailureTexts) {
  EXPECT_EQ(read_wsz("").error(), "That isn't a skin file (.wsz).");
  // A local header signature without a central directory behind it is still no archive.
  EXPECT_EQ(read_wsz("PK\x03\x04 not really").error(), "That isn't a skin file (.wsz).");
  EXPECT_EQ(read_wsz(main_bmp()).error(), "That isn't a skin file (.wsz).");
  const char* no_main = "That skin file has no main window picture (main.bmp).";
  // From here on the archives can be read, so the message changes. A good title bar does not make
  // up for a missing main picture, and a main.bmp that does not decode counts as missing.
  EXPECT_EQ(read_wsz(make_zip({{"titlebar.bmp", main_bmp()}})).error(), no_main);
  EXPECT_EQ(read_wsz(make_zip({{"main.bmp", "not a picture at all"}})).error(), no_main);
  // The 4-byte signature and 18 zero bytes make the 22-byte end record of an empty archive, which
  // is a readable ZIP and so gets the message about the picture.
  EXPECT_EQ(read_wsz(std::string("PK\x05\x06", 4) + std::string(18, '\0')).error(), no_main);  // no entries
}

TEST(SkinArchive, PngIsKeptByteForByte) {
  // Anything after the signature is kept, even bytes no decoder would accept.
  const std::string png = png_of(2, 1, {1, 3}) + "trailing";
  auto parts = read_wsz(make_zip({{"Main.PNG", png}}));
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts.value()["main"], png);
  // The first four bytes are enough to be taken for a PNG, although the full signature has eight.
  EXPECT_EQ(skins::to_png("\x89PNG"), "\x89PNG");
}

TEST(SkinArchive, BitmapLayoutsDecodeToTheSamePixels) {
  const auto expected = rgb_of(PICTURE, PALETTE);
  // Pal1 is left out here because PICTURE uses indices up to 3 and one bit holds 0 or 1.
  for (Layout layout : {Layout::Rgb24, Layout::Rgb24TopDown, Layout::Argb32ZeroFourth, Layout::Pal8, Layout::Pal4,
                        Layout::Rle8, Layout::Rle4}) {
    auto png = skins::to_png(bmp(layout, 5, 3, PICTURE, PALETTE));
    ASSERT_TRUE(png) << int(layout);
    EXPECT_EQ(pixels(*png), expected) << int(layout);
    // 8-bit RGB: colour type 2, no alpha, so a 32-bit bitmap's zero fourth byte shows opaque.
    EXPECT_EQ(uint8_t((*png)[24]), 8) << int(layout);
    EXPECT_EQ(uint8_t((*png)[25]), 2) << int(layout);
  }
  // Five one-bit pixels share a byte, filled from the high bit: the top row 1, 0, 0, 1, 1 is
  // stored as 0x98, then padded to four bytes.
  const std::vector<uint8_t> bits = {1, 0, 0, 1, 1, 0, 1, 0, 1, 0, 1, 1, 1, 0, 0};
  const std::vector<Rgb> two = {{9, 9, 9}, {250, 240, 230}};
  EXPECT_EQ(pixels(*skins::to_png(bmp(Layout::Pal1, 5, 3, bits, two))), rgb_of(bits, two));
}

TEST(SkinArchive, RunLengthDeltasAndEndsLeaveTheFirstColour) {
  // RLE8, 4 by 2: bottom row "run of 2 of index 1, delta (1, 0), 1 pixel of 2", then the
  // bitmap ends before the top row.
  std::string b = bmp(Layout::Rle8, 4, 2, {0, 0, 0, 0, 0, 0, 0, 0}, PALETTE);
  // Byte 10 starts the offset of the pixel data. It is 14 + 40 + 4 * 4 = 70 here, so the low byte
  // alone holds it.
  const size_t body = uint8_t(b[10]);
  b.resize(body);
  // The length is given because the data contains zero bytes. These 10 bytes replace a body of 10
  // bytes, two rows of 4 and the end mark of 2, so the sizes in the header still hold.
  b += std::string("\x02\x01\x00\x02\x01\x00\x01\x02\x00\x01", 10);
  auto png = skins::to_png(b);
  ASSERT_TRUE(png);
  // Rows are listed top first: the top row was never written and the delta skipped one pixel of
  // the bottom row, and both show index 0.
  EXPECT_EQ(pixels(*png), rgb_of({0, 0, 0, 0, 1, 1, 0, 2}, PALETTE));
}

TEST(SkinArchive, AJpegNamedMainBmpIsDecodedByItsContent) {
  library::art::Image image{8, 8, std::vector<uint8_t>(8 * 8 * 3, 0)};
  for (size_t i = 0; i < image.rgb.size(); ++i) image.rgb[i] = uint8_t(i * 7);
  const std::string jpeg = *library::art::encode_jpeg(image);
  auto parts = read_wsz(make_zip({{"main.bmp", jpeg}}));
  ASSERT_TRUE(parts);
  // JPEG loses detail, so the expected pixels come from decoding the JPEG, not from the image that
  // was encoded.
  EXPECT_EQ(pixels(parts.value()["main"]), library::art::decode(jpeg)->rgb);
}

TEST(SkinArchive, PixelCapRefusesBeforeAllocating) {
  // Decodable under the cover-art cap, refused under the skin's.
  const std::string big = rle8_declaring(3000, 3000);
  EXPECT_TRUE(library::art::decode(big));
  EXPECT_FALSE(skins::to_png(big));
  // 2048 by 2048 is 4,194,304 pixels and passes, while the 9,000,000 above are refused, so the
  // skin's cap lies between the two.
  EXPECT_TRUE(skins::to_png(rle8_declaring(2048, 2048)));
  // A tiny entry declaring 30000 by 30000 pixels is dropped at once.
  const std::string red = png_of(1, 1, {1});
  auto parts = read_wsz(make_zip({{"main.png", red}, {"main.bmp", rle8_declaring(30000, 30000)}}));
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts.value()["main"], red);
}

TEST(SkinArchive, UnreadableEntriesAreSkipped) {
  // Each case spoils a later main.bmp that would otherwise win over the earlier main.png.
  const std::string red = png_of(1, 1, {1});
  const std::string good = main_bmp();
  // 1100 by 1000 at 32 bits: a valid picture whose entry is over 4 MiB.
  std::vector<uint8_t> wide(1100 * 1000, 2);
  const std::string huge = bmp(Layout::Argb32ZeroFourth, 1100, 1000, wide, PALETTE);
  // These two checks leave the entry's size as the reason for the refusal at the end: the picture
  // converts when it is handed over directly.
  ASSERT_GT(huge.size(), skins::ENTRY_LIMIT);
  ASSERT_TRUE(skins::to_png(huge));
  struct Case {
    const char* what;
    std::string data;
    bool deflate;
    std::function<void(std::string&)> spoil;
  } cases[] = {
      {"encrypted", good, true, [](std::string& z) { patch(z, "main.bmp", Field::Flags, 1); }},
      {"bad CRC, deflated", good, true,
       [](std::string& z) { patch(z, "main.bmp", Field::Crc, field(z, "main.bmp", Field::Crc) ^ 1); }},
      {"bad CRC, stored", good, false,
       [](std::string& z) { patch(z, "main.bmp", Field::Crc, field(z, "main.bmp", Field::Crc) ^ 1); }},
      {"size under-declared, deflated", good, true,
       [](std::string& z) { patch(z, "main.bmp", Field::Size, field(z, "main.bmp", Field::Size) - 1); }},
      {"size over-declared, deflated", good, true,
       [](std::string& z) { patch(z, "main.bmp", Field::Size, field(z, "main.bmp", Field::Size) + 1); }},
  };
  // Each archive is read twice, before and after spoiling. Without the first read a case could
  // pass merely because main.bmp never won. The spoilers change one flag bit, flip one CRC bit or
  // move the size by one, in both headers.
  for (const auto& c : cases) {
    std::string z = make_zip({{"main.png", red}, {"main.bmp", c.data, c.deflate}});
    auto clean = read_wsz(z);
    ASSERT_TRUE(clean) << c.what;
    ASSERT_NE(clean.value()["main"], red) << c.what << ": the fixture must win unspoilt";
    c.spoil(z);
    auto parts = read_wsz(z);
    ASSERT_TRUE(parts) << c.what;
    EXPECT_EQ(parts.value()["main"], red) << c.what;
  }
  // A picture that decodes, in an entry over the size limit.
  auto parts = read_wsz(make_zip({{"main.png", red}, {"main.bmp", huge}}));
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts.value()["main"], red);
}

TEST(SkinTexts, PlaylistColours) {
  using skins::Colors;
  // Starts from the default colours and applies one change, so a case names just the keys its text
  // should alter.
  auto with = [](auto f) {
    Colors c;
    f(c);
    return c;
  };
  struct Case {
    const char* text;
    Colors want;
  } cases[] = {
      {"[Text]\nNormal=#00ff00\n", with([](Colors& c) { c.normal = "#00ff00"; })},
      {"Font=\n", Colors{}},
      {"selectedbg=0000FF", with([](Colors& c) { c.selected_bg = "#0000FF"; })},
      {"Current=#12345\n", Colors{}},
      {"  NormalBG = ##ABCdef99 \r\n", with([](Colors& c) { c.normal_bg = "#ABCdef"; })},
      {"current=#11223g\nCURRENT=#aabbcc\ncurrent=nope\n", with([](Colors& c) { c.current = "#aabbcc"; })},
      {"Font=Tahoma Bold\n=#123456\nnormal\n; Normal=#999999 comment without equals? no\n",
       with([](Colors& c) { c.font = "Tahoma Bold"; })},
  };
  // Keys match in any letter case with spaces around them, a missing # is added, and digits after
  // the sixth are cut, so "##ABCdef99" gives "#ABCdef". A value that is empty or has too few hex
  // digits changes nothing, even after a good one.
  for (const auto& c : cases) EXPECT_EQ(skins::read_pledit(c.text), c.want) << c.text;
  // A font name of 59 bytes is kept, and one of 60 is not shortened but replaced by the default.
  EXPECT_EQ(skins::read_pledit("Font=" + std::string(59, 'f')).font, std::string(59, 'f'));
  EXPECT_EQ(skins::read_pledit("Font=" + std::string(60, 'f')).font, "Arial");
  EXPECT_EQ(skins::read_pledit("Font=Caf\xe9\n").font, "Caf\xef\xbf\xbd");  // bad UTF-8 replaced
  EXPECT_EQ(skins::read_pledit(""), Colors{});
}

TEST(SkinTexts, VisualizationColours) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"24,24,41\n", {"#181829"}},
      {"255, 128 ,0 // orange\r\n", {"#ff8000"}},
      {"300,0,0,255\n", {}},
      {"1,2\n\n// none\n0,0,0\n", {"#000000"}},
      {"99999999999999999999,1,2,3\n", {}},
      {"", {}},
  };
  // A line with fewer than three numbers, or with one above 255 or too large for 64 bits, is
  // dropped whole and leaves no gap, so the colours after it move up.
  for (const auto& c : cases) EXPECT_EQ(skins::read_viscolor(c.text), c.want) << c.text;
  std::string thirty;
  for (int i = 0; i < 30; ++i) thirty += std::to_string(i) + "," + std::to_string(i) + "," + std::to_string(i) + "\n";
  const auto first24 = skins::read_viscolor(thirty);
  ASSERT_EQ(first24.size(), 24u);
  // Lines past the 24th are ignored. The 24th has i = 23, which is 17 in hex.
  EXPECT_EQ(first24.back(), "#171717");
}

TEST(SkinArchive, ManySpoiltCandidatesStopAtTheInflateBudget) {
  // Five spoilt main.bmp entries after a good main.png: read backwards, they use up a small
  // budget before the good entry is reached; the default budget reaches it.
  const std::string red = png_of(1, 1, {1});
  std::vector<ZipEntry> entries = {{"main.png", red}};
  for (int i = 0; i < 5; ++i) entries.push_back({"s" + std::to_string(i) + "/main.bmp", main_bmp(), false});
  std::string z = make_zip(entries);
  for (int i = 0; i < 5; ++i) {
    const std::string name = "s" + std::to_string(i) + "/main.bmp";
    patch(z, name, Field::Crc, field(z, name, Field::Crc) ^ 1);
  }
  EXPECT_EQ(read_wsz(z).value()["main"], red);
  // The budget is reckoned as an entry's size plus one byte for each read, here 94 + 1 = 95, so
  // the five spoilt entries take 475.
  const uint64_t each = main_bmp().size() + 1;
  EXPECT_EQ(read_wsz(z, 5 * each + red.size() + 1).value()["main"], red);
  // With exactly 475 nothing is left for main.png, and the archive is answered as if it had no
  // main picture.
  EXPECT_EQ(read_wsz(z, 5 * each).error(), "That skin file has no main window picture (main.bmp).");
}
