// The library handle, its worker and its status, on real data folders.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "library/db_songs.h"
#include "library/library.h"
#include "library/worker.h"
#include "support/support.h"

using library::Job;
using library::Library;
using library::Status;
using library::db::Db;
using library::db::file_path;
using library::db::file_song;
using library::db::radio_song;
using testsupport::TempDir;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Every published status, in the order the callback saw them.
struct Recorder {
  // Guards the list of statuses: the callback runs on whichever thread publishes, while the test
  // thread reads.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Status> seen;

  library::StatusCallback callback() {
    // The callback keeps a plain pointer to this recorder, so the recorder has to outlive the
    // library. The tests declare it before the handle, which makes the handle go first.
    return [this](const Status& s) {
      std::lock_guard lock(mutex);
      seen.push_back(s);
      changed.notify_all();
    };
  }
  // Waits (generously) until some published status satisfies the predicate.
  template <class P>
  Status wait_for(P pred) {
    std::unique_lock lock(mutex);
    Status found;
    bool ok = changed.wait_for(lock, 60s, [&] {
      // The search starts from the oldest status each time, so a match published before the call
      // counts too, and the earliest match is the one returned. After a timeout the test is marked
      // as failed and the result is a default Status.
      for (const auto& s : seen) {
        if (pred(s)) {
          found = s;
          return true;
        }
      }
      return false;
    });
    EXPECT_TRUE(ok) << "no such status was published";
    return found;
  }
  std::vector<Status> copy() {
    std::lock_guard lock(mutex);
    return seen;
  }
  // Waits for the publication at a zero-based position: index 7 needs at least eight statuses. It
  // lets a caller name one exact publication where a predicate could match an earlier one.
  Status wait_for_index(size_t i) {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, 60s, [&] { return seen.size() > i; }));
    return seen.size() > i ? seen[i] : Status{};
  }
  size_t size() {
    std::lock_guard lock(mutex);
    return seen.size();
  }
};

// A scan that records what it was asked and answers what the test set up. A scan of the
// path SETTLE marks the place in the job order that `settle` waits for.
const fs::path SETTLE = "/settle-marker";

// Stands in for the real scan on the worker thread. The test thread changes `next` and `during`
// under the mutex, and the following scan picks them up. The recorder's mutex is taken while this
// one is held, so code holding the recorder's mutex must never ask for this one.
struct FakeScan {
  Recorder* rec = nullptr;
  std::mutex mutex;
  std::condition_variable marked;
  std::vector<std::vector<fs::path>> calls;  // every call but the markers
  std::vector<size_t> marks;                 // publications seen when a marker ran
  library::ScanOutcome next;
  std::function<void(const library::ScanProgress&)> during;

  explicit FakeScan(Recorder& r) : rec(&r) {}

  library::WorkerHooks hooks() {
    // Starts from the default hooks and replaces only the scan, so the rest of the worker runs as
    // it does in the program.
    auto h = library::default_hooks();
    h.scan = [this](Db&, const std::vector<std::string>&, const std::vector<fs::path>& paths,
                    const fs::path&, const library::ScanProgress& progress) {
      std::function<void(const library::ScanProgress&)> run;
      library::ScanOutcome out;
      {
        std::lock_guard lock(mutex);
        // A marker leaves before `calls` is touched and answers with an empty outcome. Tests can
        // therefore count real scans, and a marker brings no notes and no files read that would
        // change the status.
        if (paths == std::vector<fs::path>{SETTLE}) {
          // The number of statuses seen so far is also the index of the next one. With 7 seen, the
          // marker job's closing publication becomes seen[7], which is what settle waits for.
          marks.push_back(rec->size());
          marked.notify_all();
          return library::ScanOutcome{};
        }
        calls.push_back(paths);
        // The answer and the callback are copied under the lock, so a test may prepare the next
        // scan while this one is still running.
        out = next;
        run = during;
      }
      // Runs without the lock, because the callback publishes statuses and may take a while;
      // holding the mutex would block a test thread that calls copy() meanwhile.
      if (run) run(progress);
      return out;
    };
    return h;
  }
  std::vector<std::vector<fs::path>> copy() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

// Waits until every job sent before has finished and returns the status published at the
// end of the marker job (the marker itself changes nothing but that publication).
Status settle(Library& lib, Recorder& rec, FakeScan& scan) {
  size_t index;
  {
    std::unique_lock lock(scan.mutex);
    // The count is read with the lock held and before the job is sent. The marker needs the same
    // mutex, so it can't be recorded until the wait below releases it, and its wake-up can't be
    // missed.
    const size_t before = scan.marks.size();
    lib.send(Job{Job::Changed{{SETTLE}}});
    EXPECT_TRUE(scan.marked.wait_for(lock, 60s, [&] { return scan.marks.size() > before; }));
    // On a timeout there is no mark to read, so the caller gets a default Status and the failure
    // is already recorded.
    if (scan.marks.size() <= before) return {};
    index = scan.marks[before];
  }
  return rec.wait_for_index(index);
}

// Returns the message of the exception, or a fixed text when nothing is thrown, so that a missing
// error shows up as a plain string mismatch.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

void add_track(const fs::path& data, const std::string& path) {
  // Writes through a connection of its own, not through the library handle, so the new row raises
  // neither version nor lists. Tests can take their "before" status after calling this.
  Db db = Db::open(data / "korv.db");
  library::db::Scanned r;
  r.path = path;
  r.title = fs::path(path).stem();
  db.save({r});
}

}  // namespace

TEST(Library, FreshDataFolderStartsCleanly) {
  TempDir dir;
  const auto data = dir / "data" / "kOrv";
  Recorder rec;
  FakeScan scan(rec);
  auto lib = Library::start(data, rec.callback(), scan.hooks());
  // Version reaches 1 with the first scan even though the fake scan reads no file, so an empty
  // library still tells its viewers once that it is ready.
  auto first = rec.wait_for([](const Status& s) { return s.version == 1; });
  settle(*lib, rec, scan);
  EXPECT_TRUE(fs::is_directory(data / "art"));
  EXPECT_TRUE(fs::is_regular_file(data / "korv.db"));
  auto s = lib->status();
  EXPECT_FALSE(s.scanning);
  EXPECT_EQ(s.error, "");
  EXPECT_TRUE(s.folders.empty());
  // The ordered JSON type keeps the fields in the order they were added, which is why the whole
  // text can be compared, field order included.
  nlohmann::ordered_json j = first;
  EXPECT_EQ(j.dump(),
            R"({"scanning":false,"done":0,"total":0,"folders":[],"notes":[],"error":"",)"
            R"("version":1,"lists":0})");
}

TEST(Library, StartFailuresGoIntoStatus) {
  TempDir dir;
  // A regular file stands where a parent folder is needed, so creating the data folder fails with
  // ENOTDIR, number 20 on Linux.
  testsupport::write_file(dir / "file", "x");
  {
    Recorder rec;
    auto lib = Library::start(dir / "file" / "kOrv", rec.callback());
    auto s = rec.wait_for([](const Status& s) { return !s.error.empty(); });
    EXPECT_EQ(s.error, "Not a directory (os error 20)");
    lib->send(Job{Job::Rescan{}});  // dropped, no error
    // Readers don't depend on the worker having started: the call fails by itself with the
    // database's own message, and the handle stays usable.
    EXPECT_EQ(error_of([&] { lib->lists(); }), "library database: unable to open database file");
  }
  {
    fs::create_directories(dir / "d2" / "korv.db");  // a folder where the file should be
    Recorder rec;
    auto lib = Library::start(dir / "d2", rec.callback());
    auto s = rec.wait_for([](const Status& s) { return !s.error.empty(); });
    // Finding the prefix at position 0 checks only how the message starts; the wording after it is
    // left open.
    EXPECT_EQ(s.error.rfind("library database: ", 0), 0u) << s.error;
  }
}

TEST(Library, AddStopsAtMissingPathButScansWhatWasAdded) {
  TempDir dir;
  fs::create_directories(dir / "music");
  fs::create_directories(dir / "later");
  testsupport::write_file(dir / "song.mp3", "x");
  Recorder rec;
  FakeScan scan(rec);
  auto lib = Library::start(dir / "data", rec.callback(), scan.hooks());
  // The order matters here. The song is a file and adds no folder, "music" is added, "gone" stops
  // the job, and "later" is never reached. One folder is left in the list, and it is still
  // scanned.
  lib->send(Job{Job::Add{{dir / "song.mp3", dir / "music", dir / "gone", dir / "later"}}});
  auto s = settle(*lib, rec, scan);
  // The marker job's own end cleared the error again; find the Add job's end.
  auto ended = rec.wait_for([](const Status& s) { return !s.error.empty(); });
  EXPECT_EQ(ended.error, (dir / "gone").string() + ": No such file or directory (os error 2)");
  // Folders are stored under their canonical path, so the expected value has to be resolved the
  // same way in case the temporary folder lies behind a link.
  const auto music = fs::canonical(dir / "music").string();
  ASSERT_EQ(ended.folders.size(), 1u);
  EXPECT_EQ(ended.folders[0].path, music);
  EXPECT_TRUE(ended.folders[0].online);
  auto calls = scan.copy();
  ASSERT_EQ(calls.size(), 2u);  // the first rescan, then the Add
  EXPECT_EQ(calls[1], std::vector<fs::path>{music});
  EXPECT_EQ(s.folders.size(), 1u);

  // Adding it again: the insert is ignored, the folder is scanned again.
  lib->send(Job{Job::Add{{dir / "music"}}});
  settle(*lib, rec, scan);
  calls = scan.copy();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2], std::vector<fs::path>{music});
  EXPECT_EQ(lib->status().folders.size(), 1u);

  // A path with a NUL byte is refused whole, never cut short at the NUL.
  const std::string cut = (dir / "later").string() + std::string("\0/x", 3);
  lib->send(Job{Job::Add{{cut}}});
  settle(*lib, rec, scan);
  auto refused = rec.wait_for([&](const Status& s) { return s.error.find("Invalid argument") != std::string::npos; });
  EXPECT_EQ(refused.error, (dir / "later").string() + "\uFFFD/x: Invalid argument (os error 22)");
  EXPECT_EQ(lib->status().folders.size(), 1u);
}

TEST(Library, RemoveRaisesListsAndVersionAndDropsTracks) {
  TempDir dir;
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  Recorder rec;
  FakeScan scan(rec);
  auto lib = Library::start(dir / "data", rec.callback(), scan.hooks());
  const auto a = fs::canonical(dir / "a").string();
  const auto b = fs::canonical(dir / "b").string();
  lib->send(Job{Job::Add{{a, b}}});
  settle(*lib, rec, scan);
  // The tracks are added after the folders have been scanned and before the status is taken, so
  // the Remove job alone accounts for the differences measured below.
  add_track(dir / "data", a + "/x.mp3");
  add_track(dir / "data", b + "/y.mp3");
  const auto before = lib->status();
  // Marks where the statuses of the Remove job begin. The first scan has already published, so
  // this is at least 1 and seen[i - 1] exists for the first step of the loop.
  const size_t published = rec.size();

  lib->send(Job{Job::Remove{a}});
  auto after = settle(*lib, rec, scan);
  EXPECT_EQ(after.lists, before.lists + 1);
  ASSERT_EQ(after.folders.size(), 1u);
  EXPECT_EQ(after.folders[0].path, b);
  auto tracks = lib->tracks();
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0].path, b + "/y.mp3");
  // lists and version grew in separate publications, one each.
  auto seen = rec.copy();
  int lists_steps = 0, version_steps = 0;
  for (size_t i = published; i < seen.size(); ++i) {
    const auto& prev = seen[i - 1];
    // Each comparison adds 0 or 1, so these count the publications in which a counter moved, not
    // how far it moved. The marker job is in the range as well and must move neither of them.
    lists_steps += seen[i].lists != prev.lists;
    version_steps += seen[i].version != prev.version;
    EXPECT_FALSE(seen[i].lists != prev.lists && seen[i].version != prev.version);
  }
  EXPECT_EQ(lists_steps, 1);
  EXPECT_EQ(version_steps, 1);
}

TEST(Library, HideRaisesOnlyVersion) {
  TempDir dir;
  Recorder rec;
  FakeScan scan(rec);
  auto lib = Library::start(dir / "data", rec.callback(), scan.hooks());
  settle(*lib, rec, scan);
  add_track(dir / "data", "/m/a.mp3");
  add_track(dir / "data", "/m/b.mp3");
  // Only one of the two tracks is hidden, so the row that is left must have the other id. Hiding
  // changes what the songs look like but no saved list, which is why lists stays as it was.
  const int64_t id = lib->tracks()[0].id;
  const auto before = lib->status();
  lib->send(Job{Job::Hide{{id}}});
  auto after = settle(*lib, rec, scan);
  EXPECT_EQ(after.version, before.version + 1);
  EXPECT_EQ(after.lists, before.lists);
  auto tracks = lib->tracks();
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_NE(tracks[0].id, id);
}

TEST(Library, NotesAreDistinctCappedAndClearedByRescan) {
  TempDir dir;
  Recorder rec;
  FakeScan scan(rec);
  auto lib = Library::start(dir / "data", rec.callback(), scan.hooks());
  settle(*lib, rec, scan);
  {
    std::lock_guard lock(scan.mutex);
    for (int i = 0; i < 400; ++i) scan.next.notes.push_back("note " + std::to_string(i));
    // Repeats a note already in the batch: 401 notes go in and 400 distinct ones come out.
    scan.next.notes.push_back("note 0");
    // A scan that read at least one file raises version when it ends. The marker that follows
    // reads none, so the step stays at exactly one.
    scan.next.read = 1;
  }
  const auto v0 = lib->status().version;
  lib->send(Job{Job::Changed{{"/x"}}});
  auto s = settle(*lib, rec, scan);
  EXPECT_EQ(s.notes.size(), 400u);
  EXPECT_EQ(s.version, v0 + 1);  // the scan read a file
  {
    std::lock_guard lock(scan.mutex);
    scan.next.notes.clear();
    // Notes 300 to 399 are known already, so this batch offers 300 new ones, 400 to 699. Only 100
    // of them fit, up to "note 499": at the cap the earlier notes stay and later ones are dropped.
    for (int i = 300; i < 700; ++i) scan.next.notes.push_back("note " + std::to_string(i));
  }
  lib->send(Job{Job::Changed{{"/x"}}});
  s = settle(*lib, rec, scan);
  ASSERT_EQ(s.notes.size(), library::MAX_NOTES);
  EXPECT_EQ(s.notes.back(), "note 499");

  {
    std::lock_guard lock(scan.mutex);
    scan.next.notes = {"fresh"};
  }
  // A Changed job adds to the notes of earlier scans, as shown above; a Rescan empties them first,
  // so only this scan's note is left.
  lib->send(Job{Job::Rescan{}});
  s = settle(*lib, rec, scan);
  EXPECT_EQ(s.notes, std::vector<std::string>{"fresh"});
}

TEST(Library, ScanProgressRaisesVersionAtMostEveryTwoSeconds) {
  TempDir dir;
  Recorder rec;
  FakeScan scan(rec);
  // Shared by value with the hooks below, so the counter lives as long as any copy of them and
  // doesn't depend on the order in which the locals are destroyed.
  auto clock = std::make_shared<std::atomic<int64_t>>(0);  // ms
  auto hooks = scan.hooks();
  // Time stands still unless the test moves it, so the two-second limit can be checked to the
  // millisecond without sleeping.
  hooks.now = [clock] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(clock->load())); };
  auto lib = Library::start(dir / "data", rec.callback(), hooks);
  settle(*lib, rec, scan);
  const auto start_version = lib->status().version;
  std::vector<std::pair<uint64_t, bool>> during;  // (version, scanning) after each report
  {
    std::lock_guard lock(scan.mutex);
    scan.next.read = 4;
    // Runs on the worker thread inside the scan. The results are written without a lock because
    // the test reads them only after settle, when this job has finished.
    scan.during = [&, clock](const library::ScanProgress& progress) {
      auto report = [&](int64_t at_ms, uint64_t done) {
        clock->store(at_ms);
        progress(done, 4);
        // The status is read from inside the progress report, so the library must not hold its
        // status lock while it calls the scan.
        auto st = lib->status();
        during.emplace_back(st.version, st.scanning);
      };
      // The comparison is strict. From 0 to 2001 is over 2000 ms, so the start moves to 2001; 4001
      // - 2001 is exactly 2000 and not enough; 4002 - 2001 is 2001 and raises version.
      report(2001, 0);  // due, but nothing read yet: no bump (yet the due time moves)
      report(3500, 1);  // 1.5 s after: not due
      report(4001, 2);  // exactly 2 s after: not due
      report(4002, 3);  // due
      report(5000, 4);  // not due; done == total
    };
  }
  clock->store(0);
  lib->send(Job{Job::Changed{{"/x"}}});
  auto s = settle(*lib, rec, scan);
  ASSERT_EQ(during.size(), 5u);
  const auto v = start_version;
  EXPECT_EQ(during[0], std::make_pair(v, true));
  EXPECT_EQ(during[1], std::make_pair(v, true));
  EXPECT_EQ(during[2], std::make_pair(v, true));
  EXPECT_EQ(during[3], std::make_pair(v + 1, true));
  // Scanning turns false as soon as done equals total, while the scan function is still running
  // and before the job's last version step.
  EXPECT_EQ(during[4], std::make_pair(v + 1, false));
  EXPECT_EQ(s.version, v + 2);  // and the bump after the scan
  EXPECT_EQ(s.done, 4u);
  EXPECT_EQ(s.total, 4u);
}

TEST(Library, EditListsPublishesOnlyOnSuccess) {
  TempDir dir;
  Recorder rec;
  FakeScan scan(rec);
  auto lib = Library::start(dir / "data", rec.callback(), scan.hooks());
  settle(*lib, rec, scan);
  const auto lists0 = lib->status().lists;
  // Passes on what the function returns, here the id of the new list, and raises lists once the
  // function has succeeded.
  const int64_t id = lib->edit_lists([](Db& db) { return db.create_list("Mine"); });
  EXPECT_EQ(lib->status().lists, lists0 + 1);
  EXPECT_EQ(error_of([&] {
              // No list has this id, so the foreign key refuses the song row. The exception
              // reaches the caller, and lists keeps its value because nothing was changed.
              lib->edit_lists([&](Db& db) { db.set_list_songs(id + 100, {file_song("/a.mp3")}); });
            }),
            "library database: FOREIGN KEY constraint failed");
  EXPECT_EQ(lib->status().lists, lists0 + 1);
  auto lists = lib->lists();
  ASSERT_EQ(lists.saved.size(), 1u);
  EXPECT_EQ(lists.saved[0].name, "Mine");
  // radio work never publishes
  lib->radio([](Db& db) { db.connection().exec("DELETE FROM radio_heard"); });
  EXPECT_EQ(lib->status().lists, lists0 + 1);
}

TEST(Library, PublicationsArriveInOrderAcrossThreads) {
  TempDir dir;
  Recorder rec;
  FakeScan scan(rec);
  auto lib = Library::start(dir / "data", rec.callback(), scan.hooks());
  settle(*lib, rec, scan);
  // Taken once the worker is idle, so the statuses after this point come only from the threads
  // below: 8 threads times 200 updates make 1600.
  const size_t from = rec.size();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      // Changing the status and calling back have to happen as one step. If two threads could
      // change it first and publish afterwards, a later value might arrive first and the steps of
      // one below would break.
      for (int i = 0; i < 200; ++i) lib->shared()->update([](Status& s) { ++s.lists; });
    });
  }
  for (auto& t : threads) t.join();
  auto seen = rec.copy();
  // No wait is needed after the joins, because update calls back before it returns.
  ASSERT_EQ(seen.size() - from, 1600u);
  for (size_t i = from + 1; i < seen.size(); ++i) ASSERT_EQ(seen[i].lists, seen[i - 1].lists + 1);
}

TEST(Library, QueueRoundTripsRightAfterStart) {
  TempDir dir;
  const auto data = dir / "new" / "kOrv";
  Recorder rec;
  FakeScan scan(rec);
  auto lib = Library::start(data, rec.callback(), scan.hooks());
  // No waiting for the worker: the keeper's first access races it on an empty folder.
  testsupport::write_file(dir / "here.mp3", "x");
  // The byte E9 alone is not valid UTF-8. The path has to come back byte for byte, so it can't be
  // stored as repaired text. The file is never created, which also makes it the missing entry.
  const std::string odd = (dir / "caf\xe9.mp3").string();
  std::vector<playlist::model::Song> queue = {file_song((dir / "here.mp3").string()),
                                              radio_song("Jazz", "http://j/stream"), file_song(odd)};
  EXPECT_TRUE(lib->tracks().empty());  // a reader right after start finds the schema
  lib->save_queue(queue);
  auto back = lib->load_queue();
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(file_path(back[0]), (dir / "here.mp3").string());
  EXPECT_FALSE(back[0].missing);
  EXPECT_EQ(back[1].title, "Jazz");
  // A radio entry has no file to look for, so it is never marked as missing.
  EXPECT_FALSE(back[1].missing);
  EXPECT_EQ(file_path(back[2]), odd);
  EXPECT_TRUE(back[2].missing);

  // A second load finds the same queue row; the saved queue is not a saved list.
  EXPECT_EQ(lib->load_queue().size(), 3u);
  EXPECT_TRUE(lib->lists().saved.empty());
  // Saving an empty queue replaces the old one; it is not taken as "nothing to save".
  lib->save_queue({});
  EXPECT_TRUE(lib->load_queue().empty());
}

TEST(Library, ListSongsMarksMissingFiles) {
  TempDir dir;
  Recorder rec;
  FakeScan scan(rec);
  auto lib = Library::start(dir / "data", rec.callback(), scan.hooks());
  testsupport::write_file(dir / "a.mp3", "x");
  const int64_t id = lib->edit_lists([&](Db& db) {
    auto id = db.create_list("L");
    db.set_list_songs(id, {file_song((dir / "a.mp3").string()), file_song((dir / "gone.mp3").string()),
                           radio_song("R", "http://r")});
    return id;
  });
  auto songs = lib->list_songs(id);
  ASSERT_EQ(songs.size(), 3u);
  EXPECT_FALSE(songs[0].missing);
  EXPECT_TRUE(songs[1].missing);
  EXPECT_FALSE(songs[2].missing);
  // An unknown list id reads as an empty list and not as an error, and the text form below agrees
  // with "[]".
  EXPECT_TRUE(lib->list_songs(id + 1).empty());

  // The answer written straight from the query is the rows of those songs.
  std::string expected = "[";
  for (size_t i = 0; i < songs.size(); ++i) {
    if (i > 0) expected += ',';
    // Each row carries its position in the list, counted from 0. The text must match this byte for
    // byte, so a field added to Row has to appear in both ways of writing it.
    expected += nlohmann::ordered_json(playlist::model::Row(i, songs[i])).dump();
  }
  EXPECT_EQ(lib->list_songs_text(id), expected + "]");
  EXPECT_EQ(lib->list_songs_text(id + 1), "[]");
}

TEST(Library, ArtKeysAreCheckedBeforeTheDisk) {
  TempDir dir;
  Recorder rec;
  FakeScan scan(rec);
  auto lib = Library::start(dir / "data", rec.callback(), scan.hooks());
  settle(*lib, rec, scan);
  testsupport::write_file(dir / "data" / "art" / "0123456789abcdef.jpg", "jpeg");
  // On a file system that tells case apart this is a second file, so its different content proves
  // that the key is used as given and not lowered first.
  testsupport::write_file(dir / "data" / "art" / "0123456789ABCDEF.jpg", "JPEG");
  // This is the file that "../secret" would reach if the key were simply joined to the art folder,
  // so an empty answer shows that the key itself was refused.
  testsupport::write_file(dir / "data" / "secret.jpg", "no");
  fs::create_directories(dir / "data" / "art" / "aaaaaaaaaaaaaaaa.jpg");
  struct Case {
    std::string key;
    std::optional<std::string> bytes;
  } cases[] = {
      {"0123456789abcdef", "jpeg"},
      {"0123456789ABCDEF", "JPEG"},
      {"0123456789abcde", std::nullopt},     // 15 characters
      {"0123456789abcdef0", std::nullopt},   // 17
      {"0123456789abcdeg", std::nullopt},    // not hexadecimal
      {"../secret", std::nullopt},
      {"fedcba9876543210", std::nullopt},    // no such file
      {"aaaaaaaaaaaaaaaa", std::nullopt},    // a folder (EISDIR)
  };
  for (const auto& c : cases) EXPECT_EQ(lib->art(c.key), c.bytes) << c.key;
}

// The status callback may hold the last reference to whatever owns the library (the
// application, in tests): the handle then goes on the worker thread itself.
TEST(LibraryTeardown, LastHandleMayGoOnTheWorker) {
  TempDir dir;
  struct Slot {
    std::mutex mutex;
    std::shared_ptr<Library> library;
    // The callback can run before the handle has been stored in the slot; until this is set it
    // returns without doing anything.
    bool ready = false;
  };
  auto slot = std::make_shared<Slot>();
  std::atomic<bool> dropped{false};
  std::shared_ptr<Library> library = Library::start(dir / "data", [slot, &dropped](const Status&) {
    std::shared_ptr<Library> last;
    {
      std::lock_guard hold(slot->mutex);
      if (!slot->ready || !slot->library) return;
      // Moved to a local that outlives the lock, so the library is not destroyed with the slot's
      // mutex held. Emptying the slot also ends the circle in which the slot owns the library and
      // the library's callback owns the slot.
      last = std::move(slot->library);
    }
    last.reset();  // destroys the library on its own worker
    // Set after the reset, so it proves that the destructor came back. A library that waited for
    // its own worker here would never get this far.
    dropped = true;
  });
  {
    std::lock_guard hold(slot->mutex);
    slot->library = std::move(library);
    slot->ready = true;
  }
  // The first scan's status changes call back on the worker; later ones come from jobs.
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!dropped && std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard hold(slot->mutex);
      // Sent under the slot's mutex, so the callback can't take the handle away and destroy the
      // library in the middle of the call. The job is repeated because the first scan may have
      // finished before the slot was ready.
      if (slot->library) slot->library->send(Job{Job::Rescan{}});
    }
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(dropped);
}
