#include "library/library.h"

#include <thread>

#include "library/art.h"
#include "library/db_songs.h"
#include "library/worker.h"
#include "util/fs.h"
#include "util/text.h"

namespace library {

namespace fs = std::filesystem;
using playlist::model::Song;

namespace {

template <class J>
void write_folder(J& j, const Folder& f) {
  j = J{{"path", f.path}, {"online", f.online}};
}

template <class J>
void write_status(J& j, const Status& s) {
  j = J{
      {"scanning", s.scanning}, {"done", s.done},   {"total", s.total},
      {"folders", s.folders},   {"notes", s.notes}, {"error", s.error},
      {"version", s.version},   {"lists", s.lists},
  };
}

template <class J>
void write_lists(J& j, const Lists& l) {
  j = J{{"saved", l.saved}, {"found", l.found}};
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const Folder& f) { write_folder(j, f); }
void to_json(nlohmann::json& j, const Folder& f) { write_folder(j, f); }
void to_json(nlohmann::ordered_json& j, const Status& s) { write_status(j, s); }
void to_json(nlohmann::json& j, const Status& s) { write_status(j, s); }
void to_json(nlohmann::ordered_json& j, const Lists& l) { write_lists(j, l); }
void to_json(nlohmann::json& j, const Lists& l) { write_lists(j, l); }

Status Shared::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

void Shared::update(const std::function<void(Status&)>& change) {
  std::unique_lock lock(mutex_);
  change(status_);
  pending_.push_back(status_);
  if (publishing_) return;  // the publishing thread will take this copy in its turn
  publishing_ = true;
  while (!pending_.empty()) {
    Status copy = std::move(pending_.front());
    pending_.pop_front();
    lock.unlock();
    try {
      if (callback_) callback_(copy);
    } catch (...) {
      // A failing publication must not stop later ones nor the caller's work.
    }
    lock.lock();
  }
  publishing_ = false;
}

void Shared::set_ready() {
  {
    std::lock_guard lock(mutex_);
    ready_ = true;
  }
  ready_changed_.notify_all();
}

void Shared::wait_ready() const {
  std::unique_lock lock(mutex_);
  ready_changed_.wait(lock, [&] { return ready_; });
}

std::unique_ptr<Library> Library::start(const fs::path& data, StatusCallback callback) {
  return start(data, std::move(callback), default_hooks());
}

std::unique_ptr<Library> Library::start(const fs::path& data, StatusCallback callback,
                                        WorkerHooks hooks) {
  // The data folder exists before anyone can open the database: the queue keeper opens
  // its own connection right after start-up and must not race the worker for it. A
  // failure here shows up as the worker's start-up error.
  std::error_code ignored;
  fs::create_directories(data, ignored);
  auto shared = std::make_shared<Shared>(data, std::move(callback));
  auto [sender, receiver] = Channel<Job>::make();
  // The first job is always a full scan. It is queued here, before the handle exists,
  // so no job a command sends can get ahead of it while the worker is still opening
  // the database.
  sender.send(Job{Job::Rescan{}});
  std::thread worker(&Worker::main, std::move(receiver), sender, shared, std::move(hooks));
  return std::unique_ptr<Library>(new Library(std::move(shared), std::move(sender), std::move(worker)));
}

Library::~Library() {
  jobs_.close();
  if (!worker_.joinable()) return;
  // The last handle can go on the worker itself, when its status callback held the last
  // reference to the application: a thread cannot wait for itself, so it ends on its own.
  if (worker_.get_id() == std::this_thread::get_id())
    worker_.detach();
  else
    worker_.join();
}

void Library::bump_lists() const {
  shared_->update([](Status& s) { ++s.lists; });
}

std::vector<db::Track> Library::tracks() const { return read_only().tracks(); }

std::string Library::tracks_text() const {
  std::string out;
  read_only().write_tracks(out);
  return out;
}

std::vector<Song> Library::songs(const std::vector<int64_t>& ids) const {
  return read_only().songs(ids);
}

std::vector<std::string> Library::paths(const std::vector<int64_t>& ids) const {
  return read_only().paths(ids);
}

void Library::describe(std::vector<Song>& songs) const { read_only().describe(songs); }

namespace {

void mark_missing(std::vector<Song>& songs) {
  for (auto& song : songs) {
    if (auto path = db::file_path(song)) song.missing = !util::is_existing_file(*path);
  }
}

}  // namespace

std::vector<Song> Library::list_songs(int64_t id) const {
  auto songs = read_only().list_songs(id);
  mark_missing(songs);
  return songs;
}

std::string Library::list_songs_text(int64_t id) const {
  std::string out = "[";
  uint64_t n = 0;
  read_only().each_list_song(id, [&](Song& song) {
    if (auto path = db::file_path(song)) song.missing = !util::is_existing_file(*path);
    if (n > 0) out += ',';
    playlist::model::append_row(out, n++, song);
  });
  out += ']';
  return out;
}

Lists Library::lists() const {
  auto db = read_only();
  Lists out;
  out.saved = db.lists();
  for (auto& p : db.found_lists()) out.found.push_back(p);
  return out;
}

std::vector<Song> Library::load_queue() const {
  std::vector<Song> songs;
  {
    auto db = db::Db::open(shared_->db_path());
    songs = db.list_songs(db.queue_list());
  }
  mark_missing(songs);
  return songs;
}

void Library::save_queue(const std::vector<Song>& songs) const {
  auto db = db::Db::open(shared_->db_path());
  db.set_list_songs(db.queue_list(), songs);
}

std::optional<std::string> Library::art(std::string_view key) const {
  return art::get(shared_->art_dir(), key);
}

}  // namespace library
