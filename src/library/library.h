// The music library's handle: the sending side of the worker's job channel, the shared
// status with its publisher, and the per-call database accessors that everything but the
// worker uses (each opens its own connection for the one call and closes it).
//
// Threads: every member of `Library` may be called from any thread. The worker thread
// (worker.h) owns the one long-lived connection; see there for the jobs.
#pragma once

#include <cstdint>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/channel.h"
#include "library/db.h"
#include "playlist/model.h"
#include "radio/browser_api.h"

namespace library {

struct WorkerHooks;

// A library folder as published: its path (invalid UTF-8 replaced) and whether it was an
// existing directory when the folder list was last published.
struct Folder {
  std::string path;
  bool online = false;
  bool operator==(const Folder&) const = default;
};
void to_json(nlohmann::ordered_json& j, const Folder& f);
void to_json(nlohmann::json& j, const Folder& f);

// The library's published status (the "library" event's payload).
struct Status {
  bool scanning = false;
  uint64_t done = 0;
  uint64_t total = 0;
  std::vector<Folder> folders;
  std::vector<std::string> notes;  // distinct, at most MAX_NOTES
  std::string error;
  uint64_t version = 0;  // rises when the tracks may have changed
  uint64_t lists = 0;    // rises when lists, found files, presets or favourites changed
};
// Keys scanning, done, total, folders, notes, error, version, lists, in that order.
void to_json(nlohmann::ordered_json& j, const Status& s);
void to_json(nlohmann::json& j, const Status& s);

inline constexpr size_t MAX_NOTES = 500;

// Called with a copy of the status after every change, never under the status lock. It
// may be called from any thread and must not block (the program's callback only queues
// the event for the windows).
using StatusCallback = std::function<void(const Status&)>;

// The worker's message.
struct Job {
  struct Add {
    std::vector<std::filesystem::path> paths;
  };
  struct Remove {
    std::filesystem::path path;
  };
  struct Rescan {};
  struct Hide {
    std::vector<int64_t> ids;
  };
  struct Changed {
    std::vector<std::filesystem::path> paths;
  };
  std::variant<Add, Remove, Rescan, Hide, Changed> what;
};

using JobSender = Channel<Job>::Sender;

// The record shared by the handle, the worker, the scan's progress reports and the
// per-call edits.
class Shared {
 public:
  Shared(std::filesystem::path data, StatusCallback callback)
      : data_(std::move(data)), callback_(std::move(callback)) {}

  const std::filesystem::path& data() const { return data_; }
  std::filesystem::path db_path() const { return data_ / "korv.db"; }
  std::filesystem::path art_dir() const { return data_ / "art"; }

  // A copy of the status, taken under the lock.
  Status status() const;

  // Applies the change under the status lock, then publishes a copy after the lock is
  // released. Publications reach the callback in the order their changes were made,
  // whichever threads make them: a thread that finds another one publishing leaves its
  // copy to that thread, so the callback is never entered twice at once.
  void update(const std::function<void(Status&)>& change);

  // The worker has finished opening the database (or failed to). Readers wait for it so
  // that a read made right after start-up on a new data folder finds the schema.
  void set_ready();
  void wait_ready() const;

 private:
  const std::filesystem::path data_;
  const StatusCallback callback_;
  mutable std::mutex mutex_;
  Status status_;                // guarded by mutex_
  std::deque<Status> pending_;   // guarded by mutex_: copies waiting to be published
  bool publishing_ = false;      // guarded by mutex_: a thread is draining pending_
  mutable std::condition_variable ready_changed_;
  bool ready_ = false;           // guarded by mutex_
};

// Saved playlists and found playlist files, as the "lists" command answers them.
struct Lists {
  std::vector<db::List> saved;
  std::vector<std::string> found;  // ascending byte order
};
// Keys saved, found.
void to_json(nlohmann::ordered_json& j, const Lists& l);
void to_json(nlohmann::json& j, const Lists& l);

class Library {
 public:
  // Creates the data folder (so per-call users can open the database at once, before
  // the worker gets going), the job channel and the status, and starts the worker thread.
  // Does not wait for the worker.
  static std::unique_ptr<Library> start(const std::filesystem::path& data, StatusCallback callback);
  // The same with the worker's scan, watch and clock hooks given (worker.h).
  static std::unique_ptr<Library> start(const std::filesystem::path& data, StatusCallback callback,
                                        WorkerHooks hooks);

  // Closes the job channel; the worker ends after its current job, and this waits for it.
  // (The program keeps its one Library for the whole process.)
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Queues a job for the worker; a job sent after the worker ended is dropped.
  void send(Job job) const { jobs_.send(std::move(job)); }
  Status status() const { return shared_->status(); }
  const std::shared_ptr<Shared>& shared() const { return shared_; }

  // ---- per-call accessors; each throws "library database: {}" (or the opening's text) ----

  // Read-only connection.
  std::vector<db::Track> tracks() const;
  // The same as the JSON array text the page receives, written straight from the query.
  std::string tracks_text() const;
  std::vector<playlist::model::Song> songs(const std::vector<int64_t>& ids) const;
  std::vector<std::string> paths(const std::vector<int64_t>& ids) const;
  // File songs that are in the library get its title, artist and duration.
  void describe(std::vector<playlist::model::Song>& songs) const;
  // A saved list's songs in order; file songs whose file is not there are marked missing.
  std::vector<playlist::model::Song> list_songs(int64_t id) const;
  // The same as the JSON list of their rows (numbered from 0), written straight from the
  // query (playlist::model::append_row).
  std::string list_songs_text(int64_t id) const;
  Lists lists() const;
  std::vector<audio::eq::Preset> eq_presets() const;
  // The favourite stations' stored copies by name (radio/favorites.h); damaged ones left out.
  std::vector<radio::browser_api::Station> favorites() const;

  // Read-write connection: the saved queue (its list row is made on first need).
  std::vector<playlist::model::Song> load_queue() const;
  void save_queue(const std::vector<playlist::model::Song>& songs) const;

  // The cover thumbnail data/art/{key}.jpg for a key of exactly 16 hexadecimal digits;
  // none for any other key or when the file cannot be read.
  std::optional<std::string> art(std::string_view key) const;

  // Runs an edit of saved lists, presets or favourites on its own read-write connection;
  // only when it succeeds is `lists` raised and the status published. Returns the
  // edit's value; its failure (or the opening's) propagates and publishes nothing.
  template <class F>
  auto edit_lists(F&& edit) const -> decltype(edit(std::declval<db::Db&>())) {
    using R = decltype(edit(std::declval<db::Db&>()));
    auto db = db::Db::open(shared_->db_path());
    if constexpr (std::is_void_v<R>) {
      edit(db);
      bump_lists();
    } else {
      R value = edit(db);
      bump_lists();
      return value;
    }
  }

  // Runs radio-history work on its own read-write connection; never publishes.
  template <class F>
  auto radio(F&& work) const -> decltype(work(std::declval<db::Db&>())) {
    auto db = db::Db::open(shared_->db_path());
    return work(db);
  }

 private:
  Library(std::shared_ptr<Shared> shared, JobSender jobs, std::thread worker)
      : shared_(std::move(shared)), jobs_(std::move(jobs)), worker_(std::move(worker)) {}
  void bump_lists() const;
  db::Db read_only() const {
    shared_->wait_ready();
    return db::Db::open_read_only(shared_->db_path());
  }

  std::shared_ptr<Shared> shared_;
  JobSender jobs_;
  std::thread worker_;
};

}  // namespace library
