// The directory client against a fake directory on loopback over HTTPS: mirrors are plain
// host names under "dir.test", reached through curl's CONNECT_TO, trusted through a test
// authority.
#include <gtest/gtest.h>

#include <memory>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "radio/browser_api_directory.h"
#include "radio_directory/directory_lab.h"
#include "support/support.h"

using namespace radio::browser_api;
using nlohmann::json;
using testsupport::TempDir;

using namespace lab;

// Runs the directory client through its whole path: finding mirrors, moving on when one fails,
// building queries and filtering answers. The mirror list comes from memory or the cache file
// while fresh, otherwise from a refresh, with the old or fallback list used when that fails. A
// test sets the handler first, since without one every request gets a 404, and often writes a
// cache to keep the refresh out of the way. Request counts and host order on the fake server then
// show which steps used the network.
TEST_F(DirectoryLab, RefreshKeepsPlainHostNamesAndTheCacheIsReused) {
  on([](const lab::Request& r) -> lab::Reply {
    if (r.path == "/json/servers")
      return {200, R"([{"name":"m2.dir.test"},{"name":"m1.dir.test"},{"name":"m2.dir.test"},)"
                   R"({"name":"evil.test/x?"},{"name":"m3.dir.test:8443"},{"name":"127.0.0.1"},)"
                   R"({"name":"u@m4.dir.test"},{"name":""}])"};
    return {404, ""};
  });
  Directory directory(cache_, options());
  auto list = directory.servers();
  // The order is random, so a sorted copy is compared; list keeps the real order for the cache
  // checks below.
  std::vector<std::string> sorted = list;
  std::sort(sorted.begin(), sorted.end());
  // Of eight entries two remain: the repeated m2 is merged, and names with a path, port or user,
  // an IP address and the empty name are dropped.
  EXPECT_EQ(sorted, (std::vector<std::string>{base("m1"), base("m2")}));
  EXPECT_EQ(server_.count("/json/servers"), 1u);
  EXPECT_EQ(server_.requests()[0].headers["user-agent"], "VantuRadio/1.0.9");

  // Written compactly in the shuffled order; a second client takes it without a refresh.
  EXPECT_EQ(testsupport::read_file(cache_), json(list).dump());
  EXPECT_EQ(testsupport::read_file(cache_).find(' '), std::string::npos);
  Directory again(cache_, options());
  EXPECT_EQ(again.servers(), list);
  EXPECT_EQ(directory.servers(), list);
  // Three calls on two clients cost one refresh: the second client read the file and the first
  // used its memory.
  EXPECT_EQ(server_.count("/json/servers"), 1u);
}

// Each refresh shuffles the mirrors uniformly: over many refreshes of three mirrors all six
// orders come about equally often (a list left sorted, or a shuffle that only rotates,
// misses some).
TEST_F(DirectoryLab, RefreshShufflesTheMirrorsUniformly) {
  on([](const lab::Request& r) -> lab::Reply {
    if (r.path == "/json/servers") return {200, R"([{"name":"m3.dir.test"},{"name":"m1.dir.test"},{"name":"m2.dir.test"}])"};
    return {404, ""};
  });
  // The key is the whole list in its order, so each permutation gets its own counter.
  std::map<std::vector<std::string>, int> orders;
  constexpr int ROUNDS = 600;
  for (int i = 0; i < ROUNDS; ++i) {
    Directory directory(std::nullopt, options());  // no cache: every client refreshes
    ++orders[directory.servers()];
  }
  // The loop below sees only orders that occurred, so a missing one has to be caught here.
  ASSERT_EQ(orders.size(), 6u);
  for (const auto& [order, count] : orders) {
    std::vector<std::string> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    // The standard deviation of each count is about 9, so the bounds lie more than five deviations
    // from the mean.
    EXPECT_EQ(sorted, (std::vector<std::string>{base("m1"), base("m2"), base("m3")}));
    // 100 expected; below 50 or above 150 happens by chance about once in ten million runs.
    EXPECT_GT(count, 50) << order[0] << " " << order[1];
    EXPECT_LT(count, 150) << order[0] << " " << order[1];
  }
}

TEST_F(DirectoryLab, AListWithoutPlainHostNamesCountsAsAFailedRefresh) {
  on([](const lab::Request& r) -> lab::Reply {
    if (r.path == "/json/servers") return {200, R"([{"name":"evil.test/x"},{"name":"a.test:1"},{"name":"10.0.0.1"}])"};
    return {404, ""};
  });
  auto o = options();
  Directory directory(cache_, o);
  // The fallback list is used in its given order, without a shuffle.
  EXPECT_EQ(directory.servers(), o.fallback);
  // Storing the fallback would make later clients take it for a fresh list and skip the refresh.
  EXPECT_FALSE(std::filesystem::exists(cache_));
}

TEST_F(DirectoryLab, UnusableCacheFilesLeadToARefresh) {
  on([](const lab::Request& r) -> lab::Reply {
    if (r.path == "/json/servers") return {200, R"([{"name":"m4.dir.test"}])"};
    return {404, ""};
  });
  struct Case {
    std::string text;
    // Zero leaves the file's time as written; any other age moves it back by that many seconds.
    std::chrono::seconds age;
  };
  const Case cases[] = {
      {"[]", std::chrono::seconds(0)},
      {"not json", std::chrono::seconds(0)},
      {R"(["https://m1.dir.test",5])", std::chrono::seconds(0)},
      {R"({"a":1})", std::chrono::seconds(0)},
      {R"(["https://m1.dir.test/evil"])", std::chrono::seconds(0)},
      {R"(["https://m1.dir.test"])", std::chrono::seconds(86'400)},
  };
  size_t refreshes = 0;
  for (const auto& c : cases) {
    // Overwrites the list that the previous round's refresh stored, which would otherwise be a
    // good cache.
    testsupport::write_file(cache_, c.text);
    if (c.age.count()) {
      timespec times[2];
      clock_gettime(CLOCK_REALTIME, &times[0]);
      times[0].tv_sec -= c.age.count();
      // The second entry is the modification time; the access time is set to the same moment.
      times[1] = times[0];
      ASSERT_EQ(utimensat(AT_FDCWD, cache_.c_str(), times, 0), 0);
    }
    Directory directory(cache_, options());
    // No cache text names m4, so getting it proves that the list came from the server.
    EXPECT_EQ(directory.servers(), std::vector<std::string>{base("m4")}) << c.text;
    EXPECT_EQ(server_.count("/json/servers"), ++refreshes) << c.text;
  }
  // A list written a little under a day ago is still good.
  write_cache({base("m1")}, std::chrono::seconds(86'000));
  Directory directory(cache_, options());
  // At 86,000 seconds the file is 400 short of a day. Getting m1 and not m4 shows that it was
  // read.
  EXPECT_EQ(directory.servers(), std::vector<std::string>{base("m1")});
  EXPECT_EQ(server_.count("/json/servers"), refreshes);
}

TEST_F(DirectoryLab, FailedRefreshFallsBackInOrderStoresNothingAndRetries) {
  on([](const lab::Request& r) -> lab::Reply {
    if (r.path == "/json/servers") return {500, ""};
    if (r.host.starts_with("m2.")) return {503, ""};
    return {200, "[" + station_json("Jazz") + "]"};
  });
  // m1 refuses connections, m2 answers 503 and m3 works, so a search has to pass two kinds of
  // failure.
  Directory directory(cache_, options({"m1"}));
  auto first = directory.stations("topclick", "", 0);
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ((*first)[0].name, "Jazz");
  // m1 was tried as well, but a refused connection never reaches the server and leaves no request
  // here.
  EXPECT_EQ(hosts("/json/stations/search"), (std::vector<std::string>{"m2", "m3"}));
  EXPECT_FALSE(std::filesystem::exists(cache_));

  auto second = directory.stations("topclick", "", 0);
  ASSERT_TRUE(second);
  // A failed refresh is not remembered, so the next call asks for the list again.
  EXPECT_EQ(server_.count("/json/servers"), 2u);
  // The second search starts from the fallback order again: m3's success did not move it to the
  // front of a list that was never kept.
  EXPECT_EQ(hosts("/json/stations/search"), (std::vector<std::string>{"m2", "m3", "m2", "m3"}));
  // Failures along the way stay out of the log when the call succeeds in the end.
  EXPECT_TRUE(log().empty());
}

TEST_F(DirectoryLab, AnsweringServerMovesToTheFrontOfMemoryOnly) {
  on([](const lab::Request& r) -> lab::Reply {
    if (r.host.starts_with("m2.")) return {503, ""};
    if (r.path == "/json/url/96062a7b-0601-11e8-ae97-52543be04c81") return {200, R"({"ok":true})"};
    return {200, "[" + station_json("Jazz") + "]"};
  });
  write_cache({base("m1"), base("m2"), base("m3")});
  std::string cached = testsupport::read_file(cache_);
  Directory directory(cache_, options({"m1"}));
  ASSERT_TRUE(directory.stations("topvote", "", 0));
  // m1 is down and m2 answers 503, so m3 moves to the front and the others keep their order.
  EXPECT_EQ(directory.servers(), (std::vector<std::string>{base("m3"), base("m1"), base("m2")}));
  EXPECT_EQ(testsupport::read_file(cache_), cached);

  directory.count_click("96062a7b-0601-11e8-ae97-52543be04c81");
  // The click goes to m3 alone because it is now first, without trying m1 or m2 again.
  EXPECT_EQ(hosts("/json/url/96062a7b-0601-11e8-ae97-52543be04c81"), std::vector<std::string>{"m3"});
  EXPECT_EQ(server_.count("/json/servers"), 0u);
}

TEST_F(DirectoryLab, OldMemoryIsUsedAsItIsWhenTheRefreshFails) {
  on([](const lab::Request& r) -> lab::Reply {
    if (r.path == "/json/servers") return {500, ""};
    return {200, "[]"};
  });
  // Shared with the clock function below, so the test can move the client's time after the client
  // is built.
  auto now = std::make_shared<std::atomic<int64_t>>(0);  // seconds added to the real clock
  auto o = options();
  o.now = [now] { return Clock::now() + std::chrono::seconds(now->load()); };
  write_cache({base("m2"), base("m1")});
  Directory directory(cache_, o);
  // The first call loads the list from the file, so the later steps test a client that already has
  // one in memory.
  EXPECT_EQ(directory.servers(), (std::vector<std::string>{base("m2"), base("m1")}));
  EXPECT_EQ(server_.count("/json/servers"), 0u);

  now->store(2 * 86'400);
  // Two days on, the list is stale and the refresh fails, but the known mirrors are kept in
  // preference to the fallback list.
  EXPECT_EQ(directory.servers(), (std::vector<std::string>{base("m2"), base("m1")}));
  EXPECT_EQ(server_.count("/json/servers"), 1u);
  // A time stamp in the future is stale too.
  now->store(-3600);
  // The clock now stands an hour before the list was taken. A plain age check would give a
  // negative age and call the list fresh.
  EXPECT_EQ(directory.servers(), (std::vector<std::string>{base("m2"), base("m1")}));
  EXPECT_EQ(server_.count("/json/servers"), 2u);
}

TEST_F(DirectoryLab, CallersWaitingOnAFailedRefreshTakeItsOutcome) {
  // The fixture's server outlives this body: its handler keeps the gate it waits on.
  auto gate = std::make_shared<lab::Gate>();
  on([gate](const lab::Request& r) -> lab::Reply {
    if (r.path == "/json/servers") {
      gate->wait();
      return {500, ""};
    }
    return {404, ""};
  });
  auto o = options();
  Directory directory(cache_, o);
  // Needs its own thread: a deferred task would start only at get(), after the gate had to be
  // opened.
  auto first = std::async(std::launch::async, [&] { return directory.servers(); });
  // Once the request has arrived, the refresh is running and held at the gate, so the second
  // caller cannot be the one to start it.
  ASSERT_TRUE(lab::wait_until([&] { return server_.count("/json/servers") == 1; }));
  // The second caller arrives while the refresh is running.
  auto second = std::async(std::launch::async, [&] { return directory.servers(); });
  // The gate must stay shut until the second caller is waiting. If it came after the failure, it
  // would start its own refresh and the count would be 2.
  ASSERT_TRUE(lab::wait_until([&] { return directory.waiting() == 1; }));
  gate->open();
  EXPECT_EQ(first.get(), o.fallback);
  EXPECT_EQ(second.get(), o.fallback);
  EXPECT_EQ(server_.count("/json/servers"), 1u);
  // A later call tries again.
  EXPECT_EQ(directory.servers(), o.fallback);
  // The shared outcome holds only for callers that were waiting; it does not block later attempts.
  EXPECT_EQ(server_.count("/json/servers"), 2u);
}

TEST_F(DirectoryLab, StationSearchesSendTheirPairsInOrder) {
  on([](const lab::Request& r) -> lab::Reply { return {200, "[]"}; });
  write_cache({base("m1")});
  Directory directory(cache_, options());
  struct Case {
    const char* by;
    std::string value;
    uint32_t offset;
    // Starts with the offset's digits, which complete the common head: head + "0&name=" gives
    // "offset=0&name=".
    const char* query;
  };
  const std::string head = "hidebroken=true&limit=200&offset=";
  const Case cases[] = {
      {"name", "Jazz FM", 0, "0&name=Jazz+FM&order=clickcount&reverse=true"},
      {"name", "", 0, "0&name=&order=clickcount&reverse=true"},
      {"country", "NO", 200, "200&countrycode=NO&order=clickcount&reverse=true"},
      {"tag", "drum & bass", 0, "0&tag=drum+%26+bass&tagExact=true&order=clickcount&reverse=true"},
      {"language", "german", 0, "0&language=german&languageExact=true&order=clickcount&reverse=true"},
      {"topvote", "ignored", 4294967295u, "4294967295&order=votes&reverse=true"},
      {"topclick", "", 200, "200&order=clickcount&reverse=true"},
      {"filter",
       R"({"languageExact":"true","tagExact":true,"name":" Jazz ","tag":"  ","foo":"bar","countrycode":"DE","tagList":"a,b","language":5})",
       0, "0&name=Jazz&tagList=a%2Cb&countrycode=DE&languageExact=true&order=clickcount&reverse=true"},
  };
  size_t n = 0;
  for (const auto& c : cases) {
    // The filter row shows that its pairs follow a fixed order and not that of the JSON. Text is
    // trimmed, and blank, unknown and non-string values are left out. The topvote row sends no
    // value and uses the largest 32-bit offset.
    auto r = directory.stations(c.by, c.value, c.offset);
    ASSERT_TRUE(r) << r.error();
    auto requests = server_.requests();
    // Exactly one request per search, which also makes back() the request of this case.
    ASSERT_EQ(requests.size(), ++n);
    EXPECT_EQ(requests.back().path, "/json/stations/search");
    EXPECT_EQ(requests.back().query, head + c.query) << c.by;
  }

  auto bogus = directory.stations("bogus", "", 0);
  ASSERT_FALSE(bogus);
  EXPECT_EQ(bogus.error(), "unknown search bogus");
  // Valid JSON that is not an object is refused just like the broken text below.
  auto array = directory.stations("filter", "[1]", 0);
  ASSERT_FALSE(array);
  EXPECT_TRUE(array.error().starts_with("bad search: ")) << array.error();
  auto broken = directory.stations("filter", "{", 0);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("bad search: ")) << broken.error();
  // The three refused searches sent nothing.
  EXPECT_EQ(server_.requests().size(), n);
}

TEST_F(DirectoryLab, AdultStationsAndThinCategoriesAreDropped) {
  on([](const lab::Request& r) -> lab::Reply {
    if (r.path == "/json/stations/search")
      return {200, "[" + station_json("Sexy Hits") + "," + station_json("Essex Radio") + "," +
                       station_json("Pop", "pop,18+") + "," + station_json("Jazz") + "]"};
    if (r.path == "/json/tags")
      return {200, R"([{"name":"rock","stationcount":100},{"name":"Erotic","stationcount":50},)"
                   R"({"name":" ","stationcount":10},{"name":"jazz","stationcount":7},{"name":"small","stationcount":4}])"};
    if (r.path == "/json/countries")
      return {200, R"([{"name":"Germany","iso_3166_1":"DE","stationcount":3000}])"};
    return {404, ""};
  });
  write_cache({base("m1")});
  Directory directory(cache_, options());
  auto stations = directory.stations("topclick", "", 0);
  ASSERT_TRUE(stations);
  ASSERT_EQ(stations->size(), 2u);
  // Essex contains "sex" inside a longer word and is kept, so a bare substring match would be
  // wrong. Pop goes because of its 18+ tag, not its name.
  EXPECT_EQ((*stations)[0].name, "Essex Radio");
  EXPECT_EQ((*stations)[1].name, "Jazz");

  auto tags = directory.categories("tags");
  ASSERT_TRUE(tags);
  // Erotic is dropped by name, the blank name as unusable and small for its count of 4, while 7 is
  // enough.
  EXPECT_EQ(*tags, (std::vector<Category>{{"rock", 100, ""}, {"jazz", 7, ""}}));
  EXPECT_EQ(server_.requests().back().query, "order=stationcount&reverse=true&hidebroken=true&limit=300");
  auto countries = directory.categories("countries");
  ASSERT_TRUE(countries);
  // The code is taken from iso_3166_1; tags have no such key and get an empty one.
  EXPECT_EQ(*countries, (std::vector<Category>{{"Germany", 3000, "DE"}}));

  size_t before = server_.requests().size();
  auto genres = directory.categories("genres");
  ASSERT_FALSE(genres);
  EXPECT_EQ(genres.error(), "unknown list genres");
  EXPECT_EQ(server_.requests().size(), before);
}

TEST_F(DirectoryLab, StationById) {
  const std::string upper = "96062A7B-0601-11E8-AE97-52543BE04C81";
  const std::string adult_only = "00000000-0000-0000-0000-000000000000";
  on([&](const lab::Request& r) -> lab::Reply {
    // Matches only the upper-case path, so the id has to be sent in the case it was given.
    if (r.path == "/json/stations/byuuid/" + upper)
      return {200, "[" + station_json("XXX Live") + "," + station_json("Kringkast") + "]"};
    if (r.path == "/json/stations/byuuid/" + adult_only) return {200, "[" + station_json("nsfw") + "]"};
    return {200, "[]"};
  });
  write_cache({base("m1")});
  Directory directory(cache_, options());
  // Lengths 35, 37 and 0 are wrong; the second has the right 36 characters but no hyphens and a g,
  // which is not a hex digit.
  for (std::string bad : {std::string(35, 'a'), std::string(35, 'a') + "g", std::string(37, 'a'), std::string()}) {
    auto r = directory.by_id(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "That isn't a station link.");
  }
  EXPECT_TRUE(server_.requests().empty());

  auto found = directory.by_id(upper);
  ASSERT_TRUE(found);
  // Two levels: the outer result tells whether the call worked, the inner one whether there is a
  // station.
  ASSERT_TRUE(found->has_value());
  // The filter runs before the first station is taken, so a dropped first entry does not hide the
  // next one.
  EXPECT_EQ((*found)->name, "Kringkast");
  auto none = directory.by_id("11111111-2222-3333-4444-555555555555");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  auto adult = directory.by_id(adult_only);
  ASSERT_TRUE(adult);
  // A station that is filtered out looks the same to the caller as one that does not exist.
  EXPECT_FALSE(adult->has_value());
}

TEST_F(DirectoryLab, BadAnswersFailTheServerAndTotalFailureLogsOneLine) {
  // Atomic because the handler reads it outside the test's own thread.
  std::atomic<bool> m3_good{true};
  on([&](const lab::Request& r) -> lab::Reply {
    // The name key appears twice. The JSON library accepts that by default and keeps one value, so
    // the client has to reject it itself.
    if (r.host.starts_with("m1.")) return {200, R"([{"name":"a","name":"b"}])"};
    // Still valid JSON, an empty array padded to 9,000,002 bytes, so only the size limit can fail
    // it.
    if (r.host.starts_with("m2.")) return {200, "[" + std::string(9'000'000, ' ') + "]"};
    if (m3_good) return {200, "[" + station_json("Jazz") + "]"};
    // A null name makes the whole answer bad and fails the server; the station is not merely
    // skipped.
    return {200, R"([{"name":null}])"};
  });
  write_cache({base("m1"), base("m2"), base("m3")});
  Directory directory(cache_, options());
  auto r = directory.stations("topclick", "", 0);
  // m1 and m2 fail on their content despite status 200, and m3 answers, which makes the order m3,
  // m1, m2.
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->size(), 1u);
  EXPECT_TRUE(log().empty());

  m3_good = false;
  auto failed = directory.stations("topclick", "", 0);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), NOT_ANSWERING);
  auto lines = log();
  // Three servers failed, but only the last failure is reported.
  ASSERT_EQ(lines.size(), 1u);
  // The last server tried is m2 now (m3 moved to the front): its answer was too large.
  EXPECT_TRUE(lines[0].starts_with("Radio Browser: https://m2.dir.test/json/stations/search")) << lines[0];
  EXPECT_NE(lines[0].find("larger than"), std::string::npos) << lines[0];
}

TEST_F(DirectoryLab, AHangingServerIsLeftAfterTheTimeOut) {
  // The fixture's server outlives this body: its handler keeps the gate it waits on.
  auto gate = std::make_shared<lab::Gate>();
  on([gate](const lab::Request& r) -> lab::Reply {
    if (r.host.starts_with("m1.")) gate->wait();
    return {200, "[" + station_json("Jazz") + "]"};
  });
  write_cache({base("m1"), base("m2")});
  auto o = options();
  // Short, to keep the test quick, since m1 answers nothing until the gate opens.
  o.http.timeout = std::chrono::milliseconds(1500);
  Directory directory(cache_, o);
  auto r = directory.stations("topclick", "", 0);
  // Opened before the checks: a failing ASSERT leaves the body at once and would keep the handler
  // waiting.
  gate->open();
  ASSERT_TRUE(r) << r.error();
  // m1 did receive the request, so the client gave up on a server it had reached and went on to
  // m2.
  EXPECT_EQ(hosts("/json/stations/search"), (std::vector<std::string>{"m1", "m2"}));
}
