/*
 * Runs the visualizer refresh against a local HTTPS server that plays the catalog and the package
 * downloads. CatalogLab builds the catalog from what a test publishes and lets a test put another
 * reply at a chosen path; its options lead the client to that server. refresh() then fetches the
 * catalog, picks entries by id, version and api, installs them into the user folder and sorts the
 * names into added, updated, later and failed. The last test goes through the command table, where
 * settings and the catalog source are objects managed by the app.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "commands/visualizers.h"
#include "lib/command_table.h"
#include "settings/settings.h"
#include "skins/fixtures.h"
#include "support/fake_app.h"
#include "support/lab_server.h"
#include "support/support.h"
#include "visualizers/catalog.h"

namespace fs = std::filesystem;
using namespace visualizers;
using skin_fixtures::make_zip;
using testsupport::write_file;

namespace {

// The extra text must begin with a comma, since it follows the version directly.
std::string manifest_text(const std::string& id, const std::string& name, const std::string& version,
                          const std::string& extra = "") {
  return R"({"id":")" + id + R"(","name":")" + name + R"(","version":")" + version + "\"" + extra + "}";
}

void package(const fs::path& folder, const std::string& id, const std::string& version) {
  write_file(folder / "manifest.json", manifest_text(id, id, version));
  write_file(folder / "index.html", "<p>" + version + "</p>");
}

// The host has to match the one CatalogLab redirects, and the path the one its handler builds the
// catalog for.
const char* const CATALOG = "https://catalog.dir.test/korv-visualizers/catalog.json";

// The catalog service: the catalog at its path, packages under /p/, the rest by hand.
class CatalogLab {
 public:
  CatalogLab() : server_([this](const lab::Request& r) { return handle(r); }, &lab::test_authority()) {
    // curl's connect_to form is host:port:host:port, so only catalog.dir.test on port 443 is led
    // to the local server. The address keeps its name, and the certificate is still checked
    // against it with the lab's own authority. Other hosts go through normal name lookup. The
    // options are filled in here because the port is known only once server_ exists.
    options.ca_file = lab::test_authority().ca_file.string();
    options.connect_to = {"catalog.dir.test:443:127.0.0.1:" + std::to_string(server_.port())};
  }

  // Publishes a package archive (served at /p/{id}.zip) and adds its catalog entry.
  void publish(const std::string& id, const std::string& name, const std::string& version,
               const std::string& extra = "", std::string sha = "") {
    // The extra text goes into the catalog entry only, not into the packaged manifest. A passed
    // checksum replaces the real one, which gives an entry that can't match its archive.
    const std::string zip =
        make_zip({{"manifest.json", manifest_text(id, name, version)}, {"index.html", "<p>" + version + "</p>"}});
    if (sha.empty()) sha = testsupport::sha256_hex(zip);
    std::lock_guard lock(mutex_);
    files_["/p/" + id + ".zip"] = lab::Reply{200, zip, "application/zip"};
    entries_.push_back(R"({"id":")" + id + R"(","name":")" + name + R"(","version":")" + version + R"(","url":")" +
                       "https://catalog.dir.test/p/" + id + R"(.zip","sha256":")" + sha + "\"" + extra + "}");
  }
  void serve(const std::string& path, lab::Reply reply) {
    // Replaces whatever was stored at the path, so to break a published package call this after
    // publish(); the other way round publish() would overwrite it.
    std::lock_guard lock(mutex_);
    files_[path] = std::move(reply);
  }
  size_t count(const std::string& path) const { return server_.count(path); }
  http::Options options;

 private:
  lab::Reply handle(const lab::Request& r) {
    std::lock_guard lock(mutex_);
    // Built anew for each request from the entries published so far. A reply stored at this path
    // by serve() takes precedence.
    if (r.path == "/korv-visualizers/catalog.json" && !files_.count(r.path)) {
      std::string list;
      for (const auto& e : entries_) list += (list.empty() ? "" : ",") + e;
      return lab::Reply{200, R"({"format":1,"visualizers":[)" + list + "]}"};
    }
    auto it = files_.find(r.path);
    if (it == files_.end()) return lab::Reply{404, "", "text/plain"};
    // Returned as a copy while the lock is held, so a later serve() can't change a reply that is
    // being sent.
    return it->second;
  }

  mutable std::mutex mutex_;
  std::map<std::string, lab::Reply> files_;
  std::vector<std::string> entries_;
  // Declared last so that it is constructed after and destroyed before the data its handler reads
  // through this.
  lab::Server server_;
};

std::vector<std::string> listed(const fs::path& builtin, const fs::path& user) {
  std::vector<std::string> out;
  for (const auto& v : list(builtin, user))
    out.push_back(v.manifest.id + "@" + v.manifest.version + (v.builtin ? "b" : "u"));
  return out;
}

}  // namespace

// One catalog covers the ways an entry can go. The version is compared before the api: old-api
// asks for api 2, but as 4 is older than the installed 5 it is not reported as later, while future
// is.
TEST(Refresh, InstallsNewAndNewerEntriesAndReportsTheRest) {
  testsupport::TempDir dir;
  const fs::path builtin = dir / "builtin", user = dir / "user";
  package(builtin / "quarlo", "quarlo", "1.2");
  package(builtin / "same", "same", "1.0");
  package(builtin / "old-api", "old-api", "5");
  CatalogLab lab;
  lab.publish("quarlo", "Quarlo", "1.3");                       // newer than the built-in one
  lab.publish("same", "Same", "1.0");                           // installed already
  lab.publish("My-Vis", "Mine", "1");                           // not an id: skipped silently
  lab.publish("future", "Future", "1", R"(,"api":2)");          // needs a newer program
  lab.publish("old-api", "Old api", "4", R"(,"api":2)");        // older than installed: nothing
  lab.publish("broken", "Broken", "1", "", std::string(64, 'f'));  // checksum off
  lab.publish("waves", "Waves", "1");

  // The reason for a failed package goes to stderr with the package's id, while the result holds
  // only its display name. Both are checked.
  testing::internal::CaptureStderr();
  auto got = refresh(CATALOG, builtin, user, lab.options);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got.value(), (Refreshed{{"Waves"}, {"Quarlo"}, {"Future"}, {"Broken"}}));
  EXPECT_EQ(nlohmann::ordered_json(got.value()).dump(),
            R"({"added":["Waves"],"updated":["Quarlo"],"later":["Future"],"failed":["Broken"]})");
  EXPECT_EQ(err, "visualizer broken: the download doesn't match the catalog's checksum\n");
  // The decision falls on the catalog entry alone, so packages that won't be installed are not
  // downloaded.
  for (const char* never : {"/p/same.zip", "/p/My-Vis.zip", "/p/future.zip", "/p/old-api.zip"})
    EXPECT_EQ(lab.count(never), 0u) << never;
  // The newer quarlo is installed beside the built-in one, whose folder is left alone; list() then
  // prefers 1.3 over 1.2.
  EXPECT_EQ(listed(builtin, user),
            (std::vector<std::string>{"old-api@5b", "quarlo@1.3u", "same@1.0b", "waves@1u"}));

  // Nothing new the second time; the failing package is tried again.
  testing::internal::CaptureStderr();
  auto again = refresh(CATALOG, builtin, user, lab.options);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(again);
  EXPECT_EQ(again.value(), (Refreshed{{}, {}, {"Future"}, {"Broken"}}));
  // The count is still 1 from the first run, so an installed version is not fetched again.
  EXPECT_EQ(lab.count("/p/waves.zip"), 1u);
}

TEST(Refresh, APackageThatFailsToDownloadIsReportedWhileTheOthersInstall) {
  testsupport::TempDir dir;
  CatalogLab lab;
  lab.publish("gone", "Gone", "1");
  lab.serve("/p/gone.zip", lab::Reply{404, "", "text/plain"});
  lab.publish("big", "Big", "1");
  // One byte more than 25 MiB. The size stops the download itself, before checksum or ZIP format
  // come into play.
  lab.serve("/p/big.zip", lab::Reply{200, std::string(26'214'401, 'z'), "application/zip"});
  lab.publish("waves", "Waves", "1");
  testing::internal::CaptureStderr();
  auto got = refresh(CATALOG, dir / "b", dir / "u", lab.options);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(got) << got.error();
  // Failures keep the catalog's order, and waves, published last, is still installed after both.
  EXPECT_EQ(got.value(), (Refreshed{{"Waves"}, {}, {}, {"Gone", "Big"}}));
  EXPECT_EQ(err,
            "visualizer gone: The requested URL returned error: 404\n"
            "visualizer big: too large\n");
}

TEST(Refresh, CatalogFailuresFailTheRefresh) {
  testsupport::TempDir dir;
  CatalogLab lab;
  const std::string reach = "Couldn't reach the visualizer catalog (";
  const std::string check = "). Check your internet connection.";
  std::string padded = R"({"visualizers":[]})";
  // Spaces after the closing brace are valid JSON, so the catalog can be brought to an exact size:
  // 18 characters of text and 1,048,558 spaces make 1 MiB, which is accepted. One more space makes
  // big.json too large.
  padded += std::string(1'048'576 - padded.size(), ' ');
  lab.serve("/exact.json", lab::Reply{200, padded});
  lab.serve("/big.json", lab::Reply{200, padded + " "});
  lab.serve("/moved.json", lab::Reply{302, "", "text/plain", {{"Location", "http://catalog.dir.test/exact.json"}}});
  lab.serve("/damaged.json", lab::Reply{200, R"({"visualizers":[{"id":"a","name":"A","version":"1"}]})"});
  lab.serve("/twice.json", lab::Reply{200, R"({"visualizers":[],"visualizers":[]})"});
  lab.serve("/array.json", lab::Reply{200, R"([])"});
  lab.serve("/entry-twice.json",
            lab::Reply{200, R"({"visualizers":[{"id":"a","name":"A","version":"1","url":"u","sha256":"s","url":"v"}]})"});
  lab.serve("/server.json", lab::Reply{503, "busy", "text/plain"});

  // Two kinds of failure are told apart: a catalog that can't be fetched gets the advice to check
  // the connection, one that can't be read is called damaged, with the place of the fault. The
  // .invalid ending is reserved and never resolves, which gives a steady lookup error.
  struct Case {
    std::string address;
    std::string error;  // empty: success
  } cases[] = {
      {"https://catalog.dir.test/exact.json", ""},
      {"https://catalog.dir.test/big.json", reach + "too large" + check},
      {"https://catalog.dir.test/nothing.json", reach + "The requested URL returned error: 404" + check},
      {"https://catalog.dir.test/server.json", reach + "The requested URL returned error: 503" + check},
      {"https://catalog.dir.test/damaged.json", "The visualizer catalog is damaged: visualizers[0]: missing field `url`"},
      {"https://catalog.dir.test/twice.json", "The visualizer catalog is damaged: duplicate field `visualizers`"},
      {"https://catalog.dir.test/array.json", "The visualizer catalog is damaged: expected an object"},
      {"https://catalog.dir.test/entry-twice.json", "The visualizer catalog is damaged: duplicate field `url`"},
      {"https://catalog.invalid/korv-visualizers/catalog.json",
       reach + "Could not resolve host: catalog.invalid" + check},
  };
  for (const auto& c : cases) {
    auto got = refresh(c.address, dir / "b", dir / "u", lab.options);
    if (c.error.empty())
      EXPECT_TRUE(got) << c.address << ": " << got.error();
    else
      EXPECT_EQ(got ? std::string("success") : got.error(), c.error) << c.address;
  }
  // Plain http, first or after a redirect, is never followed.
  for (const char* address : {"http://catalog.dir.test/exact.json", "https://catalog.dir.test/moved.json"}) {
    // Only the frame of the message and the part about the protocol are checked, leaving the rest
    // of curl's wording open.
    auto got = refresh(address, dir / "b", dir / "u", lab.options);
    ASSERT_FALSE(got) << address;
    EXPECT_TRUE(got.error().starts_with(reach)) << got.error();
    EXPECT_TRUE(got.error().ends_with(check)) << got.error();
    EXPECT_NE(got.error().find("\"http\" not supported"), std::string::npos) << got.error();
  }
  // The single request came from the first row of the table, so neither address in the loop above
  // reached this file.
  EXPECT_EQ(lab.count("/exact.json"), 1u);
}

// Both threads work on the same user folder. Whichever comes first installs waves; the other has
// to succeed too and report nothing added.
TEST(Refresh, TwoRefreshesAtOnceBothAnswerAndInstallOnce) {
  testsupport::TempDir dir;
  CatalogLab lab;
  lab.publish("waves", "Waves", "1");
  // Each thread fills its own optional, and both are read only after the joins, so no lock is
  // needed. The optional is unpacked first; the result inside then tells success from failure.
  std::optional<util::Result<Refreshed>> a, b;
  std::thread one([&] { a.emplace(refresh(CATALOG, dir / "b", dir / "u", lab.options)); });
  std::thread two([&] { b.emplace(refresh(CATALOG, dir / "b", dir / "u", lab.options)); });
  one.join();
  two.join();
  ASSERT_TRUE(*a);
  ASSERT_TRUE(*b);
  std::vector<std::string> added = a->value().added;
  // Which thread wins is open, so the two lists are joined: exactly one Waves may appear in total.
  added.insert(added.end(), b->value().added.begin(), b->value().added.end());
  EXPECT_EQ(added, std::vector<std::string>{"Waves"});
  // One download for two refreshes means the slower one did not fetch the package again.
  EXPECT_EQ(lab.count("/p/waves.zip"), 1u);
  EXPECT_EQ(listed(dir / "b", dir / "u"), std::vector<std::string>{"waves@1u"});
  std::vector<std::string> names;
  // Reads the folder directly because list() skips dot names and would hide a leftover staging
  // folder.
  for (const auto& e : fs::directory_iterator(dir / "u")) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"waves"});
}

TEST(RefreshCommand, StoresTheCheckTimeOnlyAfterSuccess) {
  testsupport::TempDir dir;
  CatalogLab lab;
  lab.publish("waves", "Waves", "1");
  auto app = testsupport::FakeApp::create();
  auto settings = std::shared_ptr<settings::Settings>(settings::Settings::load(dir / "settings.json"));
  app->manage(settings);
  // The test keeps its own pointer to the source, so changing the catalog address further down
  // affects the next command.
  auto source = std::make_shared<Source>(Source{CATALOG, lab.options});
  app->manage(source);
  const auto& table = korv_lib::command_table();

  // Taken in whole seconds, the unit of the stored time, so a refresh within the same second still
  // passes the comparison.
  const int64_t before =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto answer = app->call(table, "visualizers_refresh", nlohmann::json::object());
  ASSERT_TRUE(answer.error.empty()) << answer.error;
  // The wire text is compared as it is sent, so empty lists must be present and the key order is
  // fixed.
  EXPECT_EQ(answer.wire, R"({"added":["Waves"],"updated":[],"later":[],"failed":[]})");
  const nlohmann::json checked = settings->get("visualizersChecked");
  ASSERT_TRUE(checked.is_number_integer()) << checked.dump();
  EXPECT_GE(checked.get<int64_t>(), before);

  // The package landed in the data folder and is listed with the command.
  auto listing = app->call(table, "visualizers_list", nlohmann::json::object());
  ASSERT_TRUE(listing.error.empty()) << listing.error;
  ASSERT_EQ(listing.value.size(), 1u);
  EXPECT_EQ(listing.value[0]["id"], "waves");
  EXPECT_EQ(listing.value[0]["builtin"], false);

  // Nothing new still counts as a check; a failure does not.
  ASSERT_FALSE(settings->set("visualizersChecked", 5));
  // The time was set to 5 just before, a value far below the present, so the check after this call
  // proves a new write and not the one left from the first refresh.
  answer = app->call(table, "visualizers_refresh", nlohmann::json::object());
  ASSERT_TRUE(answer.error.empty()) << answer.error;
  EXPECT_GE(settings->get("visualizersChecked").get<int64_t>(), before);
  ASSERT_FALSE(settings->set("visualizersChecked", 5));
  // The lab has nothing at this path and answers 404, which fails the catalog fetch itself.
  source->catalog = "https://catalog.dir.test/missing.json";
  answer = app->call(table, "visualizers_refresh", nlohmann::json::object());
  EXPECT_EQ(answer.error,
            "Couldn't reach the visualizer catalog (The requested URL returned error: 404). Check your internet "
            "connection.");
  // Still 5: a failed refresh leaves the old time untouched.
  EXPECT_EQ(settings->get("visualizersChecked"), 5);
}
