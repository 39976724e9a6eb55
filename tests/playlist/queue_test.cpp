/*
 * Checks the play queue by building small queues, editing them and comparing the visible state
 * with expected values. Most cases start from a queue with known ids and repeatable shuffle seeds,
 * apply one or more edits, then look at the entry list, the play order, the links left by removed
 * entries or the edit counter. Two orders matter throughout: `entries` is what the user sees,
 * while `order` is the sequence that stepping follows under shuffle. Removed ids stay usable as
 * starting points for a step, so removals are checked together with the steps that follow them.
 * The JSON forms of the repeat and sort choices are pinned at the end, error texts included.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <set>

#include "playlist/model.h"
#include "support/support.h"
#include "util/fs.h"

using namespace playlist::model;
using Ids = Queue::Ids;

namespace {

// The title comes from the file stem, so song("A") has the path /m/A.mp3 and the title "A";
// titles() relies on that.
Song song(const std::string& name) { return Song::file("/m/" + name + ".mp3"); }

std::vector<Song> songs(std::initializer_list<const char*> names) {
  std::vector<Song> out;
  for (const char* n : names) out.push_back(song(n));
  return out;
}

// A queue of `n` songs named A, B, C, ... with ids 1..n and a fixed shuffle seed source.
Queue fixture(int n) {
  Queue q;
  uint64_t next_seed = 1;
  // The counter lives inside the lambda, hence `mutable`, so every fixture starts the same seed
  // sequence and shuffled tests repeat exactly. The first seed is the constant itself, because the
  // counter starts at 1.
  q.seeds = [next_seed]() mutable { return next_seed++ * 0x9E3779B97F4A7C15ULL; };
  std::vector<Song> list;
  for (int i = 0; i < n; ++i) list.push_back(song(std::string(1, static_cast<char>('A' + i))));
  // Going through replace() hands out the ids 1..n and already raises the version when n is above
  // zero, so tests compare versions with a value read afterwards.
  q.replace(std::move(list), 0);
  return q;
}

// Joins the titles in list order, not play order; with one-letter titles a whole arrangement fits
// in one string such as "FDE".
std::string titles(const Queue& q) {
  std::string out;
  for (const auto& e : q.entries) out += e.song.title;
  return out;
}

std::vector<uint64_t> ids(const Queue& q) {
  std::vector<uint64_t> out;
  for (const auto& e : q.entries) out.push_back(e.id);
  return out;
}

// Sorts copies of both id lists and compares them, so a missing, foreign or doubled id in the play
// order is noticed while its sequence is ignored.
bool is_permutation_of_entries(const Queue& q) {
  auto a = q.order, b = ids(q);
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return a == b;
}

}  // namespace

TEST(Queue, IdsAreStableAndNeverReused) {
  Queue q;
  q.insert(songs({"A", "B", "C"}), std::nullopt, 0);
  EXPECT_EQ(ids(q), (std::vector<uint64_t>{1, 2, 3}));
  // Replacing drops the old entries without recording them in `removed`, unlike remove() and
  // crop(), and numbering goes on from 3 instead of restarting.
  q.replace(songs({"D", "E"}), 0);
  EXPECT_EQ(ids(q), (std::vector<uint64_t>{4, 5}));
  EXPECT_TRUE(q.removed.empty());
  q.insert(songs({"F"}), 0, 0);
  EXPECT_EQ(titles(q), "FDE");
  q.insert(songs({"G", "H"}), 3, 0);  // at the end exactly
  q.insert(songs({"I"}), 99, 0);      // past the end
  EXPECT_EQ(titles(q), "FDEGHI");
  q.insert(songs({"J"}), 1, 0);
  EXPECT_EQ(titles(q), "FJDEGHI");
  // Ten songs were inserted in total: 3 + 2 + 1 + 2 + 1 + 1. The last id equals that sum because
  // no id was handed out twice.
  EXPECT_EQ(q.last_id, 10u);
}

// Wrapping is a modulo that must stay non-negative. From id 1 (position 0) of three, +5 lands on 5
// mod 3 = 2, id 3; -2^31 leaves remainder 1, id 2; 2^31-1 also leaves 1, id 2. With nothing
// current or an unknown id, the first entry is the answer whatever the delta, unless the queue is
// empty.
TEST(Queue, StepTable) {
  using Edit = std::function<void(Queue&)>;
  struct Case {
    const char* what;
    int n;
    Edit edit;
    Repeat repeat;
    // May name a removed entry. The step then starts from its surviving successor: +1 gives the
    // successor itself and -1 the entry before it. With 2 removed from 1, 2, 3, +1 gives 3, -1
    // gives 1 and +2 runs past the end.
    uint64_t from;
    // The full 32-bit range is allowed, so negating it or adding it to a position needs a wider
    // type: -2^31 has no positive counterpart in 32 bits.
    int32_t delta;
    // Empty means there is no entry to go to: the step left the list without wrapping, or the
    // queue is empty.
    std::optional<uint64_t> expected;
  } cases[] = {
      {"next", 3, nullptr, Repeat::Off, 2, 1, 3},
      {"past the end", 3, nullptr, Repeat::Off, 3, 1, std::nullopt},
      {"before the start", 3, nullptr, Repeat::Off, 1, -1, std::nullopt},
      {"wraps forward", 3, nullptr, Repeat::All, 3, 1, 1},
      {"wraps back", 3, nullptr, Repeat::All, 1, -1, 3},
      {"one acts as off", 3, nullptr, Repeat::One, 3, 1, std::nullopt},
      {"one acts as off back", 3, nullptr, Repeat::One, 2, -1, 1},
      {"+5 past the end", 3, nullptr, Repeat::Off, 1, 5, std::nullopt},
      {"+5 wraps", 3, nullptr, Repeat::All, 1, 5, 3},
      {"-2^31", 3, nullptr, Repeat::Off, 1, INT32_MIN, std::nullopt},
      {"-2^31 wraps", 3, nullptr, Repeat::All, 1, INT32_MIN, 2},
      {"2^31-1 wraps", 3, nullptr, Repeat::All, 1, INT32_MAX, 2},
      {"nothing current forward", 3, nullptr, Repeat::Off, 0, 1, 1},
      {"nothing current back", 3, nullptr, Repeat::Off, 0, -1, 1},
      {"nothing current far", 3, nullptr, Repeat::Off, 0, 7, 1},
      {"empty queue", 0, nullptr, Repeat::All, 0, 1, std::nullopt},
      {"removed middle forward", 3, [](Queue& q) { q.remove({2}); }, Repeat::Off, 2, 1, 3},
      {"removed middle back", 3, [](Queue& q) { q.remove({2}); }, Repeat::Off, 2, -1, 1},
      {"removed middle +2", 3, [](Queue& q) { q.remove({2}); }, Repeat::Off, 2, 2, std::nullopt},
      {"removed last forward", 3, [](Queue& q) { q.remove({3}); }, Repeat::Off, 3, 1, std::nullopt},
      {"removed last wraps", 3, [](Queue& q) { q.remove({3}); }, Repeat::All, 3, 1, 1},
      {"removed last back", 3, [](Queue& q) { q.remove({3}); }, Repeat::Off, 3, -1, 2},
      {"removed last, then insert", 3,
       [](Queue& q) {
         q.remove({3});
         // Entry 3 had no successor when it was removed, so the first id inserted later, 4,
         // becomes its link. Stepping on from 3 gives 4 even though D went to the front of the
         // list.
         q.insert({song("D")}, 0, 0);
       },
       Repeat::Off, 3, 1, 4},
      {"chain of links", 4,
       [](Queue& q) {
         // Two separate removals leave 2 linked to 3 and 3 linked to 4; the step has to follow
         // both links to reach a surviving entry.
         q.remove({2});
         q.remove({3});
       },
       Repeat::Off, 2, 1, 4},
      {"removed -2^31 wraps", 3, [](Queue& q) { q.remove({2}); }, Repeat::All, 2, INT32_MIN, 3},
      {"all removed", 2, [](Queue& q) { q.crop({}); }, Repeat::All, 1, 1, std::nullopt},
      {"unknown id", 3, nullptr, Repeat::Off, 42, -1, 1},
  };
  for (const auto& c : cases) {
    Queue q = fixture(c.n);
    // A null edit leaves the std::function empty, and calling an empty one throws
    // std::bad_function_call.
    if (c.edit) c.edit(q);
    q.repeat = c.repeat;
    EXPECT_EQ(q.step(c.from, c.delta), c.expected) << c.what;
  }
}

TEST(Queue, ShuffleOrderDrivesStepsAndRemovalLinks) {
  Queue q = fixture(6);
  q.shuffle = true;
  // With 0 as the current id there is nothing to put first, so the whole order is shuffled.
  q.reshuffle(0);
  ASSERT_TRUE(is_permutation_of_entries(q));
  // A copy is needed because remove() below changes q.order, while the checks still refer to the
  // old positions.
  const auto order = q.order;
  // Written as i + 1 < size so that the unsigned subtraction size - 1 is avoided.
  for (size_t i = 0; i + 1 < order.size(); ++i) EXPECT_EQ(q.step(order[i], 1), order[i + 1]);
  EXPECT_EQ(q.step(order.back(), 1), std::nullopt);

  // Remove the entries at order positions 2 and 3: both link to the one at position 4.
  q.remove({order[2], order[3]});
  // Entries leaving in the same call are passed over when links are made: order[2] points past
  // order[3] straight to order[4], unlike the chain that two separate calls produce.
  EXPECT_EQ(q.removed.at(order[2]).next, order[4]);
  EXPECT_EQ(q.removed.at(order[3]).next, order[4]);
  EXPECT_EQ(q.step(order[2], 1), order[4]);
  // order[4] has moved up to position 2, so one step back from it is position 1, which still holds
  // order[1].
  EXPECT_EQ(q.step(order[3], -1), order[1]);
  EXPECT_TRUE(is_permutation_of_entries(q));
}

TEST(Queue, ShuffleKeepsPlayedPrefixAndPutsCurrentFirst) {
  Queue q = fixture(8);
  q.shuffle = true;
  q.reshuffle(5);
  EXPECT_EQ(q.order.front(), 5u);
  EXPECT_TRUE(is_permutation_of_entries(q));

  const std::vector<uint64_t> prefix(q.order.begin(), q.order.begin() + 3);
  // The current entry is the third in play order, so those three ids must keep their places; the
  // new ids may only be mixed in behind them. The order then holds 8 + 3 = 11 ids.
  q.insert(songs({"X", "Y", "Z"}), std::nullopt, prefix[2]);
  EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), q.order.begin()));
  EXPECT_TRUE(is_permutation_of_entries(q));
  EXPECT_EQ(q.order.size(), 11u);

  // A current id that is not in the order: the whole order is shuffled with the new ids.
  q.insert(songs({"W"}), std::nullopt, 999);
  EXPECT_TRUE(is_permutation_of_entries(q));

  // The second argument is a position in the new list, not an id; under shuffle the entry at that
  // position opens the play order.
  q.replace(songs({"P", "Q", "R", "S"}), 2);
  EXPECT_EQ(q.order.front(), q.entries[2].id);
  EXPECT_TRUE(is_permutation_of_entries(q));
  q.replace(songs({"P", "Q"}), 7);  // start past the end: nothing first, still complete
  EXPECT_TRUE(is_permutation_of_entries(q));
}

TEST(Shuffle, GeneratorAndFreshSeeds) {
  std::vector<uint64_t> v{1, 2, 3, 4, 5, 6, 7, 8};
  // Pins the exact output for one seed, so a change to the generator or to the way it picks
  // positions shows up here even if the result is still a valid permutation.
  shuffle(v, 12345);
  EXPECT_EQ(v, (std::vector<uint64_t>{8, 7, 5, 3, 1, 6, 4, 2}));
  std::vector<uint64_t> three{1, 2, 3};
  shuffle(three, 0);  // lowest bit set: same as seed 1
  EXPECT_EQ(three, (std::vector<uint64_t>{3, 2, 1}));
  std::vector<uint64_t> one{9};
  shuffle(one);
  EXPECT_EQ(one, (std::vector<uint64_t>{9}));

  std::vector<uint64_t> base(20);
  for (size_t i = 0; i < base.size(); ++i) base[i] = i;
  // Five unseeded shuffles of 20 elements must give at least two different orders. Repeats are
  // tolerated, but five equal results would mean the seed does not vary.
  std::set<std::vector<uint64_t>> seen;
  for (int i = 0; i < 5; ++i) {
    auto a = base;
    shuffle(a);
    EXPECT_TRUE(std::is_permutation(a.begin(), a.end(), base.begin()));
    seen.insert(a);
  }
  EXPECT_GT(seen.size(), 1u);
  EXPECT_NE(fresh_seed(), fresh_seed());
}

// The target position counts in the list as it was before the move. Moving 2 to position 4 of
// ABCDE puts B in front of E, giving ACDBE; a block moved to a position inside itself stays put,
// and a position past the end means the end.
TEST(Queue, MoveToTable) {
  struct Case {
    Ids ids;
    size_t to;
    const char* expected;
  } cases[] = {
      {{2}, 4, "ACDBE"},  {{4}, 1, "ADBCE"},  {{2, 4}, 0, "BDACE"}, {{1}, 99, "BCDEA"},
      {{2, 3}, 2, "ABCDE"}, {{2, 3}, 4, "ADBCE"}, {{}, 2, "ABCDE"},  {{9}, 0, "ABCDE"},
  };
  for (const auto& c : cases) {
    Queue q = fixture(5);
    uint64_t v = q.version;
    q.move_to(c.ids, c.to);
    EXPECT_EQ(titles(q), c.expected) << c.to;
    // The version rises by one even when nothing moved, as with an empty id list or an unknown id.
    EXPECT_EQ(q.version, v + 1);
  }
}

// Lists which calls count as an edit. Most mutators raise the version once per call even without
// any effect, such as removing an unknown id. Inserting nothing, replacing with nothing and
// locating an unknown id leave it alone, as do reshuffling and reading.
TEST(Queue, VersionDeltas) {
  using Edit = std::function<void(Queue&)>;
  struct Case {
    const char* what;
    Edit edit;
    uint64_t delta;
  } cases[] = {
      {"insert", [](Queue& q) { q.insert(songs({"X"}), std::nullopt, 0); }, 1},
      {"insert nothing", [](Queue& q) { q.insert({}, std::nullopt, 0); }, 0},
      {"replace", [](Queue& q) { q.replace(songs({"X", "Y"}), 0); }, 1},
      {"replace with nothing", [](Queue& q) { q.replace({}, 0); }, 0},
      {"remove", [](Queue& q) { q.remove({1, 2}); }, 1},
      {"remove nothing", [](Queue& q) { q.remove({}); }, 1},
      {"remove unknown", [](Queue& q) { q.remove({77}); }, 1},
      {"crop", [](Queue& q) { q.crop({1}); }, 1},
      {"remove_duplicates", [](Queue& q) { q.remove_duplicates(); }, 1},
      {"move_to", [](Queue& q) { q.move_to({}, 0); }, 1},
      {"sort", [](Queue& q) { q.sort(SortBy::Title); }, 1},
      {"sort reverse", [](Queue& q) { q.sort(SortBy::Reverse); }, 1},
      {"describe", [](Queue& q) { q.describe({}); }, 1},
      {"locate missing target", [](Queue& q) { q.locate(1, "/nowhere/x.mp3"); }, 1},
      {"locate unknown id", [](Queue& q) { q.locate(99, "/x.mp3"); }, 0},
      {"reshuffle", [](Queue& q) { q.reshuffle(1); }, 0},
      {"step rows songs", [](Queue& q) {
         (void)q.step(1, 1);
         (void)q.rows();
         (void)q.songs();
       }, 0},
  };
  for (const auto& c : cases) {
    Queue q = fixture(3);
    // Taken after the fixture is built, since filling it has already raised the counter.
    uint64_t v = q.version;
    c.edit(q);
    EXPECT_EQ(q.version, v + c.delta) << c.what;
  }
  Queue radio;
  radio.insert({Song::radio("R", "http://r")}, std::nullopt, 0);
  // The predicate accepts any target, so the entry being a radio station is what stops the change,
  // and the version stays at the 1 reached by the insert.
  radio.locate(1, "/x.mp3", [](std::string_view) { return true; });
  EXPECT_EQ(radio.version, 1u);
  EXPECT_TRUE(radio.entries[0].song.item.is_radio());

  Queue empty;
  empty.replace(songs({"A"}), 0);
  EXPECT_EQ(empty.version, 1u);
  // Replacing with an empty list still clears the entries, yet the version does not move.
  empty.replace({}, 0);
  EXPECT_TRUE(empty.entries.empty());
  EXPECT_EQ(empty.version, 1u);
}

TEST(Queue, CropAndRemoveRecordRemoved) {
  Queue q = fixture(3);
  // crop() takes the ids to keep, so an empty list removes everything.
  q.crop({});
  EXPECT_TRUE(q.entries.empty());
  ASSERT_EQ(q.removed.size(), 3u);
  for (uint64_t id : {1, 2, 3}) EXPECT_EQ(q.removed.at(id).next, std::nullopt);  // no survivor
  // The song is kept next to the link, so a removed entry can still be shown.
  EXPECT_EQ(q.removed.at(2).song.title, "B");
  // The first insert afterwards gives every link without a successor its first new id.
  q.insert(songs({"D", "E"}), std::nullopt, 0);
  for (uint64_t id : {1, 2, 3}) EXPECT_EQ(q.removed.at(id).next, 4u);

  // 2 links to 3; removing 3 and 4 later leaves 3 without a successor and 2 keeps its link.
  Queue r = fixture(4);
  r.remove({2});
  EXPECT_EQ(r.removed.at(2).next, 3u);
  r.remove({3, 4});
  EXPECT_EQ(r.removed.at(3).next, std::nullopt);
  EXPECT_EQ(r.removed.at(2).next, 3u);
  // From 2 the chain goes to 3, which has no successor, so the start counts as just past the end:
  // forward finds nothing and backward gives the last survivor, 1.
  EXPECT_EQ(r.step(2, 1), std::nullopt);  // the chain ends at a removed entry without next
  EXPECT_EQ(r.step(2, -1), 1u);
}

TEST(Queue, RemoveDuplicatesKeepsFirstOfEachLocation) {
  Queue q;
  Song x = Song::file("/m/x.mp3"), y = Song::file("/m/y.mp3");
  Song x2 = Song::file("/m/x.mp3");
  x2.title = "other title";
  Song near = Song::file("/m//x.mp3");  // another text: compared byte for byte
  q.insert({x, y, x2, x, near}, std::nullopt, 0);
  // Equality is by location alone. The entry with another title (id 3) and the plain repeat (id 4)
  // both go, while the doubled slash makes id 5 a different location.
  q.remove_duplicates();
  EXPECT_EQ(ids(q), (std::vector<uint64_t>{1, 2, 5}));
}

TEST(Queue, SortIsNaturalAndStable) {
  Queue q;
  auto titled = [](const char* path, const char* artist, const char* title) {
    Song s = Song::file(path);
    s.artist = artist;
    s.title = title;
    return s;
  };
  q.insert({titled("/z/1.mp3", "b", "track 10"), titled("/y/2.mp3", "a", "Track 2"),
            titled("/x/3.mp3", "B", "same"), titled("/w/4.mp3", "a", "same"),
            titled("/v/10.mp3", "a", "Track 2")},
           std::nullopt, 0);
  // Case is ignored and digit runs compare as numbers, so "Track 2" comes before "track 10". Equal
  // titles keep their earlier order: 3 before 4 and 2 before 5.
  q.sort(SortBy::Title);
  EXPECT_EQ(ids(q), (std::vector<uint64_t>{3, 4, 2, 5, 1}));
  q.sort(SortBy::Artist);
  // a: "same" (4), "Track 2" (2, 5 in their previous order); B before b (bytes last).
  EXPECT_EQ(ids(q), (std::vector<uint64_t>{4, 2, 5, 3, 1}));
  q.sort(SortBy::Path);
  EXPECT_EQ(ids(q), (std::vector<uint64_t>{5, 4, 3, 2, 1}));
  const auto before = ids(q);
  q.shuffle = true;
  q.reshuffle(0);
  const auto order = q.order;
  // Reverse flips the list as it stands instead of comparing a key, so doing it twice restores the
  // earlier arrangement.
  q.sort(SortBy::Reverse);
  EXPECT_EQ(ids(q), (std::vector<uint64_t>{1, 2, 3, 4, 5}));
  q.sort(SortBy::Reverse);
  EXPECT_EQ(ids(q), before);
  EXPECT_EQ(q.order, order);  // sorting leaves the play order alone
}

TEST(Queue, DescribeMatchesPathsByComponents) {
  Queue q;
  Song a = Song::file("/m/a.mp3");
  a.missing = true;
  a.duration = 10;
  q.insert({a, Song::file("/m/b.mp3"), Song::radio("R", "/m/a.mp3")}, std::nullopt, 0);
  // The doubled and trailing slashes must not prevent a match with /m/a.mp3. The station's address
  // is that same text, which shows that the kind of item is checked as well as the location.
  q.describe({{"/m//a.mp3/", Description{"Title", "Artist", std::nullopt}},
              {"/m/c.mp3", Description{"C", "", 3.0}}});
  EXPECT_EQ(q.entries[0].song.title, "Title");
  EXPECT_EQ(q.entries[0].song.artist, "Artist");
  EXPECT_FALSE(q.entries[0].song.duration);  // absent replaces the old one
  EXPECT_TRUE(q.entries[0].song.missing);
  EXPECT_EQ(q.entries[1].song.title, "b");
  EXPECT_EQ(q.entries[2].song.title, "R");  // radio entries are never described
}

TEST(Queue, LocateRepairsMissingSiblings) {
  testsupport::TempDir dir;
  const std::string moved = (dir / "moved").string();
  // Real files are needed because the default check for a new location looks at the disk.
  testsupport::write_file(dir / "moved/a.mp3", "x");
  testsupport::write_file(dir / "moved/b.mp3", "x");
  auto missing = [](const std::string& path) {
    Song s = Song::file(path);
    s.missing = true;
    return s;
  };
  Queue q;
  // Covers the ways a sibling can differ: file present in the new folder, file absent there,
  // another old folder, not marked missing, and the old path spelled with a doubled slash.
  q.insert({missing("/old/a.mp3"), missing("/old/b.mp3"), missing("/old/c.mp3"),
            missing("/other/b.mp3"), Song::file("/old/b.mp3"), missing("/old//a.mp3")},
           std::nullopt, 0);
  uint64_t v = q.version;
  q.locate(1, moved + "/a.mp3");
  // Reads the queue afresh at each call, so it shows the state after the latest locate(). It
  // dereferences the file item and therefore suits file entries only.
  auto path = [&](size_t i) { return q.entries[i].song.item.file_item()->path; };
  EXPECT_EQ(path(0), moved + "/a.mp3");
  EXPECT_FALSE(q.entries[0].song.missing);
  EXPECT_EQ(path(1), moved + "/b.mp3");  // sibling whose file exists in the new folder
  EXPECT_FALSE(q.entries[1].song.missing);
  EXPECT_EQ(path(2), "/old/c.mp3");  // no such file there: stays
  EXPECT_TRUE(q.entries[2].song.missing);
  EXPECT_EQ(path(3), "/other/b.mp3");  // another folder
  EXPECT_EQ(path(4), "/old/b.mp3");    // not missing: left alone
  EXPECT_EQ(path(5), moved + "/a.mp3");  // the same path written differently
  // Repairing three entries in one call counts as a single edit.
  EXPECT_EQ(q.version, v + 1);

  // A new path that is not a file changes nothing but still counts as an edit.
  q.locate(3, moved + "/zzz.mp3");
  EXPECT_EQ(path(2), "/old/c.mp3");
  EXPECT_EQ(q.version, v + 2);

  // The regular-file test is a parameter.
  q.locate(3, "/anywhere/c.mp3", [](std::string_view) { return true; });
  EXPECT_EQ(path(2), "/anywhere/c.mp3");
  EXPECT_FALSE(q.entries[2].song.missing);
}

TEST(Queue, RowsAndSongsInQueueOrder) {
  Queue q = fixture(3);
  // Moving id 3 to the front makes ids and positions disagree, so the checks can tell list order
  // from id order.
  q.move_to({3}, 0);
  auto rows = q.rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].id, 3u);
  EXPECT_EQ(rows[0].location, "/m/C.mp3");
  EXPECT_EQ(q.songs()[0].title, "C");
}

TEST(RepeatSortBy, JsonForms) {
  using nlohmann::json;
  EXPECT_EQ(json(Repeat::All).dump(), R"("all")");
  EXPECT_EQ(json(SortBy::Reverse).dump(), R"("reverse")");
  // A value is accepted as a plain string or as a map whose single key is the name with null as
  // its value; writing uses the string form.
  EXPECT_EQ(json("one").get<Repeat>(), Repeat::One);
  EXPECT_EQ(json::parse(R"({"all":null})").get<Repeat>(), Repeat::All);
  EXPECT_EQ(nlohmann::ordered_json::parse(R"({"path":null})").get<SortBy>(), SortBy::Path);
  EXPECT_EQ(json("artist").get<SortBy>(), SortBy::Artist);

  // Returns the message so that texts can be compared directly. An exception of another type is
  // not caught and fails the test.
  auto error = [](const json& j) {
    try {
      (void)j.get<Repeat>();
    } catch (const std::invalid_argument& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(error("All"), "unknown variant `All`, expected one of `off`, `all`, `one`");
  EXPECT_EQ(error(json::parse(R"({"ALL":null})")),
            "unknown variant `ALL`, expected one of `off`, `all`, `one`");
  // Just the start and the end of the message are checked, which leaves the description of the
  // offending value open.
  EXPECT_EQ(error(5).rfind("invalid type: ", 0), 0u);
  EXPECT_NE(error(5).find(", expected string or map"), std::string::npos);
  EXPECT_NE(error(nullptr).find(", expected string or map"), std::string::npos);
  EXPECT_EQ(error(json::object()), "invalid value: map, expected map with a single key");
  EXPECT_EQ(error(json::parse(R"({"all":null,"one":null})")),
            "invalid value: map, expected map with a single key");
  try {
    (void)json("up").get<SortBy>();
    // Reached when nothing was thrown; FAIL() records a fatal failure and leaves the test.
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(),
                 "unknown variant `up`, expected one of `title`, `artist`, `path`, `reverse`");
  }
}
