// The skin state and its commands over a temporary data folder and a built-in skin made by
// the test: start-up, installing, naming, switching, removing, serving parts, settings.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "commands/skins.h"
#include "lib/schemes.h"
#include "settings/settings.h"
#include "skins/fixtures.h"
#include "skins/skins.h"
#include "support/fake_app.h"
#include "support/support.h"

namespace fs = std::filesystem;
using namespace skin_fixtures;
using nlohmann::json;

namespace {

// Tests tell skins apart by the colour of a one-pixel main picture: the built-in skin uses 2,
// installed ones mostly 1 or 3.
const std::vector<Rgb> PALETTE = {{0, 0, 0}, {255, 0, 0}, {0, 200, 0}, {10, 20, 250}};

// Makes the same bitmap as wsz and converts it with to_png, so the main part of a skin from wsz(n)
// can be compared with png(n) byte for byte.
std::string png(uint8_t colour) { return *skins::to_png(bmp(Layout::Rgb24, 1, 1, {colour}, PALETTE)); }

// Writes one line for each number from `from` to from + count - 1. The numbers must stay within
// 255 to count as colours.
std::string vis_lines(int from, int count) {
  std::string out;
  for (int i = from; i < from + count; ++i) out += std::to_string(i) + "," + std::to_string(i) + ",0\n";
  return out;
}

// Takes 0 to 255; a larger value would index past the digits. 116 gives "74".
std::string hex2(int v) {
  static const char* d = "0123456789abcdef";
  return std::string{d[v >> 4], d[v & 15]};
}

// A skin archive whose main bitmap is one pixel of palette colour `colour`.
std::string wsz(uint8_t colour, std::vector<ZipEntry> more = {}) {
  // The main picture goes in front, so entries passed in `more` come later in the archive, and a
  // second main picture among them would win.
  more.insert(more.begin(), {"main.bmp", bmp(Layout::Rgb24, 1, 1, {colour}, PALETTE)});
  return make_zip(more);
}

// A whole program state in a temporary folder. `dir` is declared first because the other paths are
// built from it, and so it is also destroyed last, after the objects that use its files.
struct Rig {
  testsupport::TempDir dir;
  fs::path data = dir / "data";
  fs::path builtin = dir / "builtin";
  std::shared_ptr<testsupport::FakeApp> app = testsupport::FakeApp::create();
  std::shared_ptr<settings::Settings> store;
  std::shared_ptr<skins::Skins> skins;
  commands::Table table;

  // The order matters: installed archives, the built-in folder and the settings file must be on
  // disk before the settings are loaded and the skins started, because start-up picks look and
  // skin from them.
  explicit Rig(json settings = json::object(), fs::path settings_file = {},
               std::vector<std::pair<std::string, std::string>> installed = {}) {
    for (const auto& [file, bytes] : installed) testsupport::write_file(data / "skins" / file, bytes);
    testsupport::write_file(builtin / "main.png", png(2));
    testsupport::write_file(builtin / "TitleBar.BMP", bmp(Layout::Pal8, 1, 1, {3}, PALETTE));
    testsupport::write_file(builtin / "pledit.txt", "[Text]\nNormal=#AABBCC\nFont=Builtin Sans\n");
    testsupport::write_file(builtin / "viscolor.txt", vis_lines(100, 24));
    testsupport::write_file(builtin / "readme.txt", "not a part");
    testsupport::write_file(builtin / "sub" / "cbuttons.png", png(1));  // subfolders are not read
    if (settings_file.empty()) settings_file = data / "settings.json";
    // Empty settings write no file, which gives a true first start and lets a test name a settings
    // path that cannot be created.
    if (!settings.empty()) testsupport::write_file(settings_file, settings.dump());
    store = std::shared_ptr<settings::Settings>(settings::Settings::load(settings_file));
    // start_skins is handed the app and two folders but no settings, so the app must hold the
    // store before that call.
    app->manage(store);
    skins = commands::start_skins(*app, data, builtin);
    app->manage(skins);
    commands::register_skin_commands(table);
  }

  commands::Answer call(const std::string& name, json args = json::object()) { return app->call(table, name, args); }
  json state() { return call("skin_state").value; }
  // Puts the file outside the data folder and installs it through the command, as a user's choice
  // would. A refusal is recorded as a failure but does not stop the test, and the name comes back
  // empty.
  std::string add(const std::string& file, const std::string& bytes) {
    testsupport::write_file(dir / "picked" / file, bytes);
    auto a = call("skin_add", {{"path", (dir / "picked" / file).string()}});
    EXPECT_FALSE(a.is_error()) << a.error;
    return a.value.is_string() ? a.value.get<std::string>() : "";
  }
  size_t skin_events() {
    size_t n = 0;
    for (const auto& [name, _] : app->events()) n += name == "skin";
    return n;
  }
  std::string main_part() { return skins->file("main").value_or(""); }
};

}  // namespace

TEST(Skins, FreshStartIsTheBuiltInSkinInTheOriginalLook) {
  Rig rig;
  auto a = rig.call("skin_state");
  // Compares the raw answer text, since the order of the keys is part of what is checked.
  EXPECT_EQ(a.wire.substr(0, a.wire.find("\"colors\"")),
            R"({"look":"original","current":null,"installed":[],"version":1,)");
  // Normal and Font come from the built-in pledit.txt; the three keys it lacks show the defaults.
  EXPECT_EQ(a.value["colors"], (json{{"normal", "#AABBCC"}, {"current", "#FFFFFF"}, {"normal_bg", "#000000"},
                                     {"selected_bg", "#1E3A8A"}, {"font", "Builtin Sans"}}));
  EXPECT_EQ(a.value["vis"].size(), 24u);
  EXPECT_EQ(a.wire.find("\"colors\":{\"normal\""), a.wire.find("\"colors\""));  // key order kept
  EXPECT_EQ(rig.skin_events(), 0u);                                           // none at start-up
  // The built-in folder's parts: by file name in any case, top level only.
  EXPECT_EQ(rig.main_part(), png(2));
  EXPECT_TRUE(rig.skins->file("titlebar"));
  EXPECT_FALSE(rig.skins->file("cbuttons"));
  EXPECT_FALSE(rig.skins->file("readme.txt"));
}

TEST(Skins, StartUpFollowsTheSettings) {
  // The version starts at 0 and gains one for a skin that loads and one for the original look, so
  // "Blue" with no look set gives 2. A look other than the exact word "classic", a skin that is
  // not installed and values of the wrong type fall back without an error.
  struct Case {
    json settings;
    const char* look;
    json current;
    uint64_t version;
  } cases[] = {
      {{{"look", "classic"}}, "classic", nullptr, 0},
      {{{"look", "Classic"}}, "original", nullptr, 1},
      {{{"skin", "Blue"}, {"look", "classic"}}, "classic", "Blue", 1},
      {{{"skin", "Blue"}}, "original", "Blue", 2},
      {{{"skin", "Gone"}, {"look", "classic"}}, "classic", nullptr, 0},
      {{{"skin", 7}, {"look", 7}}, "original", nullptr, 1},
  };
  for (const auto& c : cases) {
    Rig rig(c.settings, {}, {{"Blue.wsz", wsz(1)}});
    auto s = rig.skins->state();
    nlohmann::ordered_json j(s);
    EXPECT_EQ(j["look"], c.look) << c.settings;
    EXPECT_EQ(json(j["current"]), c.current) << c.settings;
    EXPECT_EQ(s.version, c.version) << c.settings;
  }
}

TEST(Skins, AddUseOriginalAndBack) {
  Rig rig;
  // Adding a skin also selects it and turns the look to classic, all in one step from version 1 to
  // 2.
  EXPECT_EQ(rig.add("Blue.wsz", wsz(1)), "Blue");
  auto s = rig.state();
  EXPECT_EQ(s["look"], "classic");
  EXPECT_EQ(s["current"], "Blue");
  EXPECT_EQ(s["version"], 2);
  EXPECT_EQ(rig.store->get("skin"), "Blue");
  EXPECT_EQ(rig.store->get("look"), "classic");
  EXPECT_EQ(rig.main_part(), png(1));
  EXPECT_EQ(testsupport::read_file(rig.data / "skins" / "Blue.wsz"), wsz(1));  // the bytes as loaded

  ASSERT_FALSE(rig.call("skin_original").is_error());
  EXPECT_EQ(rig.state()["look"], "original");
  EXPECT_EQ(rig.state()["version"], 3);
  EXPECT_EQ(rig.main_part(), png(1));  // served in either look
  EXPECT_EQ(rig.store->get("look"), "original");

  // A null name selects the built-in skin, and any use of a skin leaves the original look, so the
  // look turns classic again here.
  ASSERT_FALSE(rig.call("skin_use", {{"name", nullptr}}).is_error());
  s = rig.state();
  EXPECT_EQ(s["current"], nullptr);
  EXPECT_EQ(s["look"], "classic");
  EXPECT_EQ(rig.store->get("skin"), nullptr);
  EXPECT_EQ(rig.main_part(), png(2));
  ASSERT_FALSE(rig.call("skin_use", {{"name", "Blue"}}).is_error());
  EXPECT_EQ(rig.main_part(), png(1));
  ASSERT_FALSE(rig.call("skin_use", json::object()).is_error());  // an absent name is null
  EXPECT_EQ(rig.main_part(), png(2));

  // Every change sent its state, in order.
  std::vector<uint64_t> versions;
  for (const auto& [name, payload] : rig.app->events())
    if (name == "skin") versions.push_back(payload["version"]);
  // Five changes give five events. Version 1 is missing because start-up sends none.
  EXPECT_EQ(versions, (std::vector<uint64_t>{2, 3, 4, 5, 6}));
}

TEST(Skins, InstalledNames) {
  Rig rig;
  std::string greek_70;
  for (int i = 0; i < 70; ++i) greek_70 += "\u03b1";
  struct Case {
    std::string file;
    std::string name;
  } cases[] = {
      {"Blue: Steel.wsz", "Blue Steel"},
      {" a\\b .zip", "ab"},
      {greek_70 + ".wsz", greek_70.substr(0, 120)},
      {"     .wsz", "Skin"},
      {"..wsz", "Skin"},
      {"...wsz", "Skin"},
      {"noext", "noext"},
      {"two.dots.wsz", "two.dots"},
  };
  // Colons, slashes and outer spaces are dropped, and a stem with nothing usable left becomes
  // "Skin". The 70 Greek letters take two bytes each, so the cut at 120 bytes keeps 60 whole
  // letters.
  for (const auto& c : cases) EXPECT_EQ(rig.add(c.file, wsz(1)), c.name) << c.file;
  // The same stem again replaces the first, listed once.
  EXPECT_EQ(rig.add("Blue: Steel.zip", wsz(3)), "Blue Steel");
  // The copy is stored with the ending .wsz even when a .zip was picked.
  EXPECT_EQ(testsupport::read_file(rig.data / "skins" / "Blue Steel.wsz"), wsz(3));
  auto installed = rig.state()["installed"];
  // Three of the files were named "Skin" and replaced one another, so it appears once. Letter case
  // does not affect the order: "ab" comes before "Blue Steel".
  EXPECT_EQ(installed, (json{"ab", "Blue Steel", "noext", "Skin", "two.dots", greek_70.substr(0, 120)}));
}

TEST(Skins, ListingSortsByUnicodeLowerCase) {
  Rig rig;
  fs::create_directories(rig.data / "skins");
  for (const char* name : {"\u03a9mega.wsz", "\u03c9a.WSZ", "zed.Wsz", "Alpha.wsz", "notes.txt", "wsz"})
    testsupport::write_file(rig.data / "skins" / name, "listing does not read files");
  // By code point the capital omega would come first. In lower case both names start alike, and
  // "a" sorts before "m". The ending counts in any letter case, but a file called just "wsz" has
  // none and is left out.
  EXPECT_EQ(rig.skins->installed(), (std::vector<std::string>{"Alpha", "zed", "\u03c9a", "\u03a9mega"}));
}

TEST(Skins, RefusedFiles) {
  Rig rig;
  const fs::path picked = rig.dir / "picked";
  fs::create_directories(picked);
  // One byte over the limit, sparse: refused by its size, never read.
  {
    int fd = ::open((picked / "big.wsz").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 20'971'521), 0);
    ::close(fd);
  }
  testsupport::write_file(picked / "nomain.wsz", make_zip({{"titlebar.bmp", bmp(Layout::Rgb24, 1, 1, {1}, PALETTE)}}));
  testsupport::write_file(picked / "text.wsz", "just text");
  fs::create_directories(picked / "folder.wsz");
  struct Case {
    std::string file;
    std::string error;
  } cases[] = {
      {"big.wsz", "That file is too big to be a skin."},
      {"nomain.wsz", "That skin file has no main window picture (main.bmp)."},
      {"text.wsz", "That isn't a skin file (.wsz)."},
      {"folder.wsz", "Can't open " + (picked / "folder.wsz").string() + ": Is a directory (os error 21)"},
      {"missing.wsz", "Can't open " + (picked / "missing.wsz").string() + ": No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto a = rig.call("skin_add", {{"path", (picked / c.file).string()}});
    EXPECT_EQ(a.error, c.error) << c.file;
  }
  // The folder is not even created, so a file is checked in full before anything is written.
  EXPECT_FALSE(fs::exists(rig.data / "skins"));  // nothing copied
  EXPECT_EQ(rig.skin_events(), 0u);
  EXPECT_EQ(rig.state()["version"], 1);
}

TEST(Skins, HandCopiedFilesAndLetterCase) {
  Rig rig;
  fs::create_directories(rig.data / "skins");
  testsupport::write_file(rig.data / "skins" / "broken.wsz", "not a zip");
  testsupport::write_file(rig.data / "skins" / "Foo.WSZ", wsz(3));
  // The files were copied in after start-up and still show, so the list is read from the folder on
  // demand. Being listed says nothing about whether an archive can be read.
  EXPECT_EQ(rig.state()["installed"], (json{"broken", "Foo"}));
  // A skin that fails to load leaves the current one and the version alone.
  EXPECT_EQ(rig.call("skin_use", {{"name", "broken"}}).error, "That isn't a skin file (.wsz).");
  EXPECT_EQ(rig.state()["version"], 1);
  ASSERT_FALSE(rig.call("skin_use", {{"name", "Foo"}}).is_error());
  EXPECT_EQ(rig.main_part(), png(3));
  // A name must match in its exact letter case, although the ending need not.
  EXPECT_EQ(rig.call("skin_use", {{"name", "foo"}}).error, "The skin foo isn't installed any more.");
  // Installing the same name writes "Foo.wsz" and drops the other case.
  EXPECT_EQ(rig.add("Foo.wsz", wsz(1)), "Foo");
  EXPECT_EQ(rig.state()["installed"], (json{"broken", "Foo"}));
  ASSERT_FALSE(rig.call("skin_remove", {{"name", "Foo"}}).is_error());
  // One removal leaves no Foo behind, whichever way its ending was spelt.
  EXPECT_EQ(rig.state()["installed"], (json{"broken"}));
}

TEST(Skins, NamesThatAreNoFileNameNameNoSkin) {
  Rig rig;
  rig.add("Blue.wsz", wsz(1));
  // A file where a name used as a path would lead.
  const fs::path planted = rig.dir / "planted";
  testsupport::write_file(planted.string() + ".wsz", wsz(3));
  testsupport::write_file(rig.data / "outside.wsz", wsz(3));
  const std::string not_found = "No such file or directory (os error 2)";
  // Joined to the skins folder as paths, the first two would reach the planted files: an absolute
  // path replaces the folder, and "../outside" climbs out of it. The last name has a zero byte
  // after "Blue", so treating it as a C string would find the installed skin.
  for (std::string name : {planted.string(), std::string("../outside"), std::string(".."), std::string("."),
                           std::string("..\\outside"), std::string("Blue\0", 5)}) {
    EXPECT_EQ(rig.call("skin_use", {{"name", name}}).error, "The skin " + name + " isn't installed any more.") << name;
    EXPECT_EQ(rig.call("skin_remove", {{"name", name}}).error, not_found) << name;
  }
  EXPECT_TRUE(fs::exists(planted.string() + ".wsz"));
  EXPECT_TRUE(fs::exists(rig.data / "outside.wsz"));
  EXPECT_TRUE(fs::exists(rig.data / "skins" / "Blue.wsz"));
  EXPECT_EQ(rig.state()["current"], "Blue");
}

TEST(Skins, RemovingTheCurrentSkinKeepsTheLook) {
  for (bool original : {false, true}) {
    Rig rig;
    rig.add("Blue.wsz", wsz(1));
    rig.add("Red.wsz", wsz(3));
    // Adding Red made it the current skin, so Blue has to be chosen again before its removal can
    // test anything.
    ASSERT_FALSE(rig.call("skin_use", {{"name", "Blue"}}).is_error());
    if (original) {
      ASSERT_FALSE(rig.call("skin_original").is_error());
    }
    // The version differs between the two rounds, as skin_original adds a step, so the checks
    // below count from here.
    const uint64_t version = rig.state()["version"];
    const size_t events = rig.skin_events();
    ASSERT_FALSE(rig.call("skin_remove", {{"name", "Blue"}}).is_error());
    auto s = rig.state();
    EXPECT_EQ(s["current"], nullptr);
    EXPECT_EQ(s["look"], original ? "original" : "classic");
    EXPECT_EQ(s["version"], version + 1);
    EXPECT_EQ(s["installed"], json{"Red"});
    EXPECT_EQ(rig.store->get("skin"), nullptr);
    EXPECT_EQ(rig.main_part(), png(2));
    EXPECT_EQ(rig.skin_events(), events + 1);
    // Removing another skin leaves the current one and the setting.
    rig.add("Green.wsz", wsz(2));
    // Adding Green selected it, so Red must be current again before Green is removed.
    ASSERT_FALSE(rig.call("skin_use", {{"name", "Red"}}).is_error());
    ASSERT_FALSE(rig.call("skin_remove", {{"name", "Green"}}).is_error());
    EXPECT_EQ(rig.state()["current"], "Red");
    EXPECT_EQ(rig.store->get("skin"), "Red");
  }
}

TEST(Skins, RemovingAGoneSkinAnswersNotFound) {
  Rig rig;
  rig.add("Blue.wsz", wsz(1));
  fs::remove(rig.data / "skins" / "Blue.wsz");
  const size_t events = rig.skin_events();
  // The command answers with an error and still changes the state, so callers must not take the
  // error to mean that nothing happened.
  auto a = rig.call("skin_remove", {{"name", "Blue"}});
  EXPECT_EQ(a.error, "No such file or directory (os error 2)");
  EXPECT_EQ(rig.state()["current"], nullptr);  // it was current: the built-in skin took over
  EXPECT_EQ(rig.skin_events(), events + 1);    // and the windows hear of the new version
  // At the next start this name finds no file and gives the built-in skin, as the "Gone" case in
  // StartUpFollowsTheSettings shows.
  EXPECT_EQ(rig.store->get("skin"), "Blue");   // the setting is left as it was
}

TEST(Skins, VisualizationColoursAreToppedUpAndColoursComeFromTheSkin) {
  Rig rig;
  // Sixteen colours of the 24 are given, numbered 0 to 15, and one key of pledit.txt.
  rig.add("Short.wsz", wsz(1, {{"viscolor.txt", vis_lines(0, 16)}, {"pledit.txt", "Current=#010203\n"}}));
  auto s = rig.state();
  ASSERT_EQ(s["vis"].size(), 24u);
  EXPECT_EQ(s["vis"][15], "#0f0f00");
  // The built-in colours count from 100, so position 16 holds 116. Colours are filled up one by
  // one, unlike the keys of pledit.txt.
  EXPECT_EQ(s["vis"][16], "#" + hex2(116) + hex2(116) + "00");  // the built-in skin's 17th
  // Keys the skin's pledit.txt lacks take the defaults, not the built-in skin's values.
  EXPECT_EQ(s["colors"]["current"], "#010203");
  EXPECT_EQ(s["colors"]["normal"], "#00E000");
  EXPECT_EQ(s["colors"]["font"], "Arial");

  rig.add("Bare.wsz", wsz(1));
  s = rig.state();
  EXPECT_EQ(s["colors"]["normal"], "#AABBCC");  // no pledit.txt: the built-in one is served
  // With no viscolor.txt all the colours are the built-in ones, starting at 100, which is 64 in
  // hex.
  EXPECT_EQ(s["vis"][0], "#646400");
}

TEST(Skins, SchemePaths) {
  Rig rig;
  rig.add("Blue.wsz", wsz(1, {{"PLEDIT.TXT", "Normal=#123456"}}));
  // Holds a reference to `rig`, so it must not outlive it.
  korv_lib::schemes::SkinLookup lookup = [&](std::string_view p) { return rig.skins->file(p); };
  struct Case {
    const char* path;
    int status;
    std::string body;
  } cases[] = {
      {"/MAIN.BMP", 200, png(1)},      {"//main.png", 200, png(1)}, {"/main", 200, png(1)},
      {"/pledit.txt", 200, "Normal=#123456"}, {"/titlebar.png", 200, rig.skins->builtin().at("titlebar")},
      {"/nopart", 404, ""},            {"/main.png.png", 404, ""},  {"", 404, ""},
  };
  // Leading slashes, letter case and one ending fall away, so "/main.png.png" still has an ending
  // left and finds nothing. Blue has no title bar, and that request is served from the built-in
  // skin.
  for (const auto& c : cases) {
    auto r = korv_lib::schemes::skin(c.path, lookup);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
  }
}

TEST(Skins, AFailingSettingsWriteStillSendsTheEvent) {
  testsupport::TempDir dir;
  testsupport::write_file(dir / "file", "a file where the settings folder should be");
  // The settings path runs through an ordinary file, so loading finds nothing and each write
  // fails. The settings passed are empty because Rig would otherwise try to write that file
  // itself.
  Rig rig(json::object(), dir / "file" / "settings.json");
  testsupport::write_file(rig.dir / "Blue.wsz", wsz(1));
  auto a = rig.call("skin_add", {{"path", (rig.dir / "Blue.wsz").string()}});
  EXPECT_NE(a.error.find("Not a directory (os error 20)"), std::string::npos) << a.error;
  EXPECT_EQ(rig.state()["current"], "Blue");  // the in-memory change stays
  auto events = rig.app->events();
  // The skin was installed and selected before the write failed, and the event goes out despite
  // the error.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "skin");
  EXPECT_EQ(events[0].second["version"], 2);
  EXPECT_EQ(events[0].second["current"], "Blue");
  for (const char* command : {"skin_original", "skin_use"}) {
    EXPECT_FALSE(rig.call(command, {{"name", nullptr}}).error.empty()) << command;
  }
  // One event from the add and one from each of the two commands, though all three answered with
  // an error.
  EXPECT_EQ(rig.skin_events(), 3u);
}
