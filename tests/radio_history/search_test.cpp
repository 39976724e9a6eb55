// Song-search sites: encoding, filling templates, checking addresses, and the commands over
// a real settings file and a recording launcher.
#include <gtest/gtest.h>

#include "commands/search_sites.h"
#include "commands/table.h"
#include "lib/hosts.h"
#include "radio/search.h"
#include "settings/settings.h"
#include "support/fake_app.h"
#include "support/support.h"

using nlohmann::json;
namespace search = radio::search;

namespace {

// Percent-encoding works on the UTF-8 bytes: letters, digits and "-._~" stay, and each other byte
// becomes "%" with two upper-case hex digits. So the note sign gives four groups, and a space
// gives %20 rather than the "+" of a form.
TEST(SearchSites, Encode) {
  struct Case {
    std::string in, out;
  };
  for (const auto& c : std::vector<Case>{
           {"AC/DC - Thunder", "AC%2FDC%20-%20Thunder"},
           {"-._~azAZ09", "-._~azAZ09"},
           {"Sigur R\u00f3s", "Sigur%20R%C3%B3s"},
           {"\u00e9\U0001F3B5", "%C3%A9%F0%9F%8E%B5"},
           {"a+b&c=d?%#", "a%2Bb%26c%3Dd%3F%25%23"},
           {"", ""},
       }) {
    EXPECT_EQ(search::encode(c.in), c.out) << c.in;
  }
}

// Placeholders match in either case. The song is trimmed and split at its first " - ", with
// further blanks around the parts dropped.
TEST(SearchSites, Address) {
  struct Case {
    std::string templ, song, out;
  };
  // "A - B - C" gives artist A and title "B - C", while a song with no separator is all title and
  // leaves the artist empty. A percent sign that belongs to no placeholder is copied as it is: in
  // "%%song%%x%" the middle "%song%" becomes A, which leaves "%A%x%".
  for (const auto& c : std::vector<Case>{
           {"https://s.example/find?q=%SONG%", "Ann - One", "https://s.example/find?q=Ann%20-%20One"},
           {"https://s.example/find?q=", " Ann - One ", "https://s.example/find?q=Ann%20-%20One"},
           {"https://s.example/100%/x?q=%song%", "A", "https://s.example/100%/x?q=A"},
           {"https://s.example/100%", "A", "https://s.example/100%A"},  // no placeholder: appended
           {"https://s.example/?a=%artist%&t=%Title%", "Ann  -  One Two", "https://s.example/?a=Ann&t=One%20Two"},
           {"https://s.example/?a=%artist%&t=%title%", "Just a title", "https://s.example/?a=&t=Just%20a%20title"},
           {"https://s.example/?a=%artist%&t=%title%", "A - B - C", "https://s.example/?a=A&t=B%20-%20C"},
           {"https://s.example/%%song%%x%", "A", "https://s.example/%A%x%"},
       }) {
    EXPECT_EQ(search::address(c.templ, c.song), c.out) << c.templ << " / " << c.song;
  }
}

TEST(SearchSites, CheckUrl) {
  const std::string refused = "The address must start with https:// (for example https://example.com/search?q=%song%)";
  const std::string long_ok = "https://s.example/" + std::string(500 - 18, 'a');
  ASSERT_EQ(long_ok.size(), 500u);
  struct Case {
    std::string in;
    std::string out;  // the trimmed address, or empty for the refusal
  };
  // Blanks are trimmed at the ends but refused inside, including the no-break and narrow no-break
  // spaces. The scheme must be lower-case http or https and a host must follow it. The message
  // mentions only https, yet plain http passes.
  for (const auto& c : std::vector<Case>{
           {"  https://s.example/?q=%song%\t", "https://s.example/?q=%song%"},
           {"http://s.example/?q=", "http://s.example/?q="},
           {long_ok, long_ok},
           {long_ok + "a", ""},
           {"file:///etc/passwd", ""},
           {"https://s.example /?q=", ""},
           {"https://s.example/\u00a0x", ""},
           {"https://s.example/\u202fx", ""},
           {"https:///x", ""},
           {"https://", ""},
           {"HTTPS://s.example/", ""},
           {"javascript:alert(1)", ""},
           {"", ""},
       }) {
    auto r = search::check_url(c.in);
    if (c.out.empty()) {
      // ASSERT stops the test here, so `error()` is not asked of a result that holds a value.
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error(), refused);
    } else {
      ASSERT_TRUE(r) << c.in;
      EXPECT_EQ(r.value(), c.out);
    }
  }
}

// Runs the commands against a settings file in a fresh folder. The file doesn't exist until a
// command stores something, which lets a test prove that a refusal wrote nothing.
struct SiteCommands : testing::Test {
  // Declared before `settings`, because members are initialised in this order and the settings
  // path is built from the folder.
  testsupport::TempDir dir;
  std::shared_ptr<testsupport::FakeApp> app = testsupport::FakeApp::create();
  std::shared_ptr<settings::Settings> settings{settings::Settings::load(dir / "settings.json")};
  commands::Table table;
  SiteCommands() {
    app->manage(settings);
    commands::register_search_site_commands(table);
  }
  json ok(const std::string& name, json args = json::object()) {
    commands::Answer a = app->call(table, name, std::move(args));
    // EXPECT rather than ASSERT, since the fatal form can't be used in a function that returns a
    // value. The test goes on after a failure here.
    EXPECT_FALSE(a.is_error()) << name << ": " << a.error;
    return a.value;
  }
  std::string fails(const std::string& name, json args) {
    commands::Answer a = app->call(table, name, std::move(args));
    EXPECT_TRUE(a.is_error()) << name << " answered " << a.value.dump();
    return a.error;
  }
  // Goes through the command instead of the file, so it sees what a page would see: unreadable
  // elements are missing, and a user's site that shares a built-in's name is still listed.
  std::vector<std::string> user_names() {
    std::vector<std::string> out;
    for (const auto& s : ok("search_sites")) {
      if (!s["builtin"].get<bool>()) out.push_back(s["name"]);
    }
    return out;
  }
  // The file as written, read back.
  json file() { return json::parse(testsupport::read_file(dir / "settings.json"))["searchSites"]; }
};

TEST_F(SiteCommands, BuiltInSitesComeFirstInTheirOrder) {
  const std::string apple(korv_lib::hosts::APPLE_MUSIC_HOST), youtube(korv_lib::hosts::YOUTUBE_MUSIC_HOST);
  // The raw answer text is compared because it also fixes the order of the keys, which comparing
  // parsed values would not.
  EXPECT_EQ(app->call(table, "search_sites").wire,
            R"([{"name":"Apple Music","url":"https://)" + apple +
                R"(/us/search?term=%song%","builtin":true},{"name":"YouTube Music","url":"https://)" + youtube +
                R"(/search?q=%song%","builtin":true}])");
  // A setting that is not an array counts as empty.
  ASSERT_FALSE(settings->set("searchSites", json{{"name", "x"}}));
  EXPECT_EQ(ok("search_sites").size(), 2u);
}

TEST_F(SiteCommands, AddAndRemoveFollowTheNameRules) {
  // The ideographic space counts as blank, so nothing is left of this name after trimming.
  EXPECT_EQ(fails("search_site_add", {{"name", " \u3000 "}, {"url", "https://a.example/"}}), "Give the site a name");
  EXPECT_EQ(fails("search_site_add", {{"name", "Files"}, {"url", "file:///x"}}).rfind("The address must start with https://", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.json"));

  // 60 characters, some of them two bytes long, keep their first 40.
  std::string sixty;
  // 30 rounds of two characters make 60 characters in 90 bytes. The limit counts characters, so
  // the 40 that are kept take up 60 bytes and no two-byte letter is cut in half. The leading
  // blanks go before the cut, or they would use up two of the 40.
  for (int i = 0; i < 30; ++i) sixty += "a\u00e9";
  ok("search_site_add", {{"name", "  " + sixty}, {"url", " https://long.example/?q= "}});
  std::string forty;
  for (int i = 0; i < 20; ++i) forty += "a\u00e9";
  EXPECT_EQ(user_names(), std::vector<std::string>{forty});
  EXPECT_EQ(file()[0], (json{{"name", forty}, {"url", "https://long.example/?q="}, {"builtin", false}}));

  ok("search_site_add", {{"name", "Radio"}, {"url", "https://r1.example/"}});
  ok("search_site_add", {{"name", "Apple Music"}, {"url", "https://mine.example/"}});  // not protected
  // Adding compares names without regard to case: "radio" replaces "Radio", and the new entry goes
  // to the end of the list instead of taking the old one's place.
  ok("search_site_add", {{"name", "radio"}, {"url", "https://r2.example/"}});
  EXPECT_EQ(user_names(), (std::vector<std::string>{forty, "Apple Music", "radio"}));
  // Index 4 is the third user site, after the two built-in ones.
  EXPECT_EQ(ok("search_sites")[4]["url"], "https://r2.example/");

  // Removal is exact, and the list is stored even when nothing went.
  ok("search_site_remove", {{"name", "Radio"}});
  // Unlike adding, removing does compare the case, so asking for "Radio" leaves "radio" alone.
  EXPECT_EQ(user_names(), (std::vector<std::string>{forty, "Apple Music", "radio"}));
  ok("search_site_remove", {{"name", "radio"}});
  ok("search_site_remove", {{"name", forty}});
  EXPECT_EQ(user_names(), std::vector<std::string>{"Apple Music"});
  EXPECT_EQ(file().size(), 1u);
}

TEST_F(SiteCommands, ADamagedElementIsSkippedAndKept) {
  // Four kinds of element follow: a name of the wrong type, a `builtin` that isn't a boolean, a
  // readable site that claims to be built in, and a bare string. Only the third can be listed.
  const json damaged = {{"name", 5}, {"url", "https://d.example/"}};
  const json odd_builtin = {{"name", "Odd"}, {"url", "https://o.example/"}, {"builtin", "yes"}};
  const json claims_builtin = {{"name", "Mine"}, {"url", "https://m.example/"}, {"builtin", true}, {"extra", 1}};
  ASSERT_FALSE(settings->set("searchSites", json::array({damaged, odd_builtin, claims_builtin, "text"})));
  auto sites = ok("search_sites");
  // Two built-in sites and one readable user site.
  ASSERT_EQ(sites.size(), 3u);
  // A stored `builtin` of true is not believed: the answer says false, so a settings file can't
  // pass its own site off as a built-in one. The extra key is dropped from the answer too.
  EXPECT_EQ(sites[2], (json{{"name", "Mine"}, {"url", "https://m.example/"}, {"builtin", false}}));

  ok("search_site_add", {{"name", "New"}, {"url", "https://n.example/"}});
  ok("search_site_remove", {{"name", "Mine"}});
  // Both edits write the list back with the unreadable elements unchanged and in their old order,
  // and the new site comes after them. An edit that stored only what it could read would lose
  // them.
  EXPECT_EQ(file(), json::array({damaged, odd_builtin, "text",
                                 {{"name", "New"}, {"url", "https://n.example/"}, {"builtin", false}}}));
}

TEST_F(SiteCommands, SearchSongOpensTheFilledTemplate) {
  // The address is trimmed and checked like one being added, then filled with the encoded song and
  // given to the launcher.
  ok("search_song", {{"url", " https://s.example/?q=%song% "}, {"song", "AC/DC - Thunder"}});
  EXPECT_NE(fails("search_song", {{"url", "https://s.example /"}, {"song", "x"}}).find("https://"), std::string::npos);
  app->launcher_.open_uri_error = "no browser";
  // The launcher's own error text becomes the command's error.
  EXPECT_EQ(fails("search_song", {{"url", "https://s.example/"}, {"song", "x"}}), "no browser");
  auto calls = app->launcher_.calls();
  // Three searches ran but only two reached the launcher: the address with a blank in its host was
  // refused before that, while the failed launch is still recorded.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].what, "open_uri");
  EXPECT_EQ(calls[0].uri, "https://s.example/?q=AC%2FDC%20-%20Thunder");
}

TEST_F(SiteCommands, MusicSearchAddresses) {
  const std::string apple(korv_lib::hosts::APPLE_MUSIC_HOST), youtube(korv_lib::hosts::YOUTUBE_MUSIC_HOST);
  // This command only answers with the address and opens nothing, which the empty call list at the
  // end confirms.
  EXPECT_EQ(ok("music_search", {{"site", "apple"}, {"song", "Ann - One"}}),
            "https://" + apple + "/search?term=Ann%20-%20One");
  EXPECT_EQ(ok("music_search", {{"site", "youtube"}, {"song", "Ann"}}), "https://" + youtube + "/search?q=Ann");
  // Site names are matched exactly, so a capital letter is enough to make one unknown.
  for (const char* site : {"Apple", "spotify", ""}) {
    EXPECT_EQ(fails("music_search", {{"site", site}, {"song", "Ann"}}), "Unknown music site") << site;
  }
  EXPECT_TRUE(app->launcher_.calls().empty());
}

TEST_F(SiteCommands, OpenSiteOpensOnlyTheOwnPages) {
  const std::string domain(korv_lib::hosts::SITE_DOMAIN);
  struct Case {
    std::string url;
    bool opens;
  };
  for (const auto& c : std::vector<Case>{
           {"https://" + domain + "/help", true},
           {"https://www." + domain + "/", true},
           {"http://" + domain + "/help", false},
           {"https://" + domain + ".evil.example/", false},
           {"https://" + domain, false},
           {"https://" + domain + "?x=/", false},
           {"https://evil.example/" + domain + "/", false},
           {"https://www.www." + domain + "/", false},
       }) {
    // Calls the app directly because a row may either succeed or fail, while `ok` and `fails` each
    // expect one outcome.
    auto a = app->call(table, "open_site", {{"url", c.url}});
    if (c.opens) {
      EXPECT_FALSE(a.is_error()) << c.url << ": " << a.error;
    } else {
      EXPECT_EQ(a.error, "Only Vantu Radio's own pages open from here.") << c.url;
    }
  }
  auto calls = app->launcher_.calls();
  // Only the two accepted rows reach the launcher, with their addresses unchanged.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].uri, "https://" + domain + "/help");
  EXPECT_EQ(calls[1].uri, "https://www." + domain + "/");
}

}  // namespace
