#include "library/scanner.h"

#include <dirent.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "util/text.h"

namespace library::scanner {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Bounded channel from the reader threads to the worker. Readers wait while it is full;
// once the worker stops receiving (`close`), sends are refused and readers end.
template <class T>
class Bounded {
 public:
  Bounded(size_t room, size_t senders) : room_(room), senders_(senders) {}

  bool send(T value) {
    std::unique_lock lock(mutex_);
    not_full_.wait(lock, [&] { return closed_ || queue_.size() < room_; });
    if (closed_) return false;
    queue_.push_back(std::move(value));
    not_empty_.notify_one();
    return true;
  }
  // A reader is done sending.
  void sender_done() {
    std::lock_guard lock(mutex_);
    --senders_;
    not_empty_.notify_one();
  }
  // The next value; none once every sender is done and the queue is empty.
  std::optional<T> recv() {
    std::unique_lock lock(mutex_);
    not_empty_.wait(lock, [&] { return !queue_.empty() || senders_ == 0; });
    if (queue_.empty()) return std::nullopt;
    T value = std::move(queue_.front());
    queue_.pop_front();
    not_full_.notify_one();
    return value;
  }
  // The receiver stops: waiting and later senders are refused.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
    not_full_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable not_full_, not_empty_;
  std::deque<T> queue_;  // guarded by mutex_
  const size_t room_;
  size_t senders_;       // guarded by mutex_
  bool closed_ = false;  // guarded by mutex_
};

// A path without trailing separators ("/" stays "/").
std::string trimmed(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Whether `path` or one of its ancestors is in `set` (whole components compared).
bool under_any(const std::string& path, const std::unordered_set<std::string>& set) {
  if (set.empty()) return false;
  if (set.count(path)) return true;
  for (size_t i = path.size(); i-- > 0;) {
    if (path[i] != '/') continue;
    if (set.count(path.substr(0, i == 0 ? 1 : i))) return true;
  }
  return false;
}

// What listing a library folder showed: the error number (0 when it could be listed) and
// whether it held any entry.
struct Listing {
  int error = 0;
  bool any = false;
  std::optional<bool> songs_known;  // whether a known track lies under it, once asked
};

Listing list_folder(const std::string& folder) {
  Listing out;
  DIR* d = opendir(folder.c_str());
  if (!d) {
    out.error = errno;
    return out;
  }
  for (;;) {
    errno = 0;
    struct dirent* e = readdir(d);
    if (!e) {
      if (errno != 0) out.error = errno;
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    out.any = true;
    break;
  }
  closedir(d);
  return out;
}

// The components of `target` after `folder` (which it lies under) that a walk would not
// enter.
bool inside_skipped(const std::string& target, const std::string& folder) {
  std::string_view rest = std::string_view(target).substr(std::min(target.size(), folder.size()));
  while (!rest.empty()) {
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    size_t end = rest.find('/');
    std::string_view part = rest.substr(0, end);
    if (!part.empty() && skip_name(part)) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end);
  }
  return false;
}

db::Scanned record(const Found::Music& m, SongRead song) {
  db::Scanned r;
  r.path = m.path;
  r.mtime = m.modified_ms;
  r.size = m.size;
  r.title = std::move(song.tags.title);
  r.artist = std::move(song.tags.artist);
  r.album_artist = std::move(song.tags.album_artist);
  r.album = std::move(song.tags.album);
  r.genre = std::move(song.tags.genre);
  r.track = song.tags.track;
  r.disc = song.tags.disc;
  r.year = song.tags.year;
  r.duration = song.tags.duration;
  r.art = std::move(song.art);
  return r;
}

// Reads one file for a reader thread; never throws.
SongRead read_one(const Options& options, const Found::Music& m, const fs::path& art) {
  try {
    return options.read ? options.read(m.path, art) : read_song(m.path, art);
  } catch (...) {
    // An unexpected fault of the tag reader or the image decoder: the file is still
    // listed, under its name.
  }
  SongRead out;
  try {
    out.tags = tags::name_only(file_name(m.path));
  } catch (...) {
    out.tags.title = file_name(m.path);
  }
  return out;
}

// Reads `files` on the reader threads and stores them in batches on this thread. Returns
// when every reader has ended; throws the first storing failure.
void read_all(db::Db& db, const std::vector<const Found::Music*>& files, const fs::path& art,
              const ScanProgress& progress, const Options& options) {
  const uint64_t total = files.size();
  const unsigned readers =
      std::max(1u, std::min<unsigned>(options.readers ? options.readers : reader_count(),
                                      static_cast<unsigned>(files.size())));
  Bounded<db::Scanned> channel(CHANNEL_ROOM, readers);
  std::atomic<size_t> next{0};
  auto save = [&](const std::vector<db::Scanned>& batch) {
    if (options.save)
      options.save(db, batch);
    else
      db.save(batch);
  };

  std::exception_ptr failure;
  {
    std::vector<std::jthread> threads;
    // The readers end before this block is left, whatever happens below.
    struct Stop {
      Bounded<db::Scanned>& channel;
      std::vector<std::jthread>& threads;
      ~Stop() {
        channel.close();
        threads.clear();
      }
    } stop{channel, threads};
    for (unsigned i = 0; i < readers; ++i) {
      threads.emplace_back([&] {
        // Thread role: scan reader.
        pthread_setname_np(pthread_self(), "scan-reader");
        for (;;) {
          const size_t index = next.fetch_add(1);
          if (index >= files.size()) break;
          const Found::Music& m = *files[index];
          db::Scanned r = record(m, read_one(options, m, art));
          if (!channel.send(std::move(r))) break;
        }
        channel.sender_done();
      });
    }

    std::vector<db::Scanned> batch;
    batch.reserve(BATCH);
    uint64_t count = 0;
    auto last_report = progress.began;
    try {
      while (auto r = channel.recv()) {
        batch.push_back(std::move(*r));
        if (batch.size() == BATCH) {
          save(batch);
          batch.clear();
        }
        ++count;
        if (count % 20 == 0 && total != 0) {
          const auto now = progress.now ? progress.now() : Clock::now();
          const bool due = progress.bump_due && progress.bump_due();
          if (count == total || due || now - last_report > std::chrono::milliseconds(150)) {
            last_report = now;
            progress(count, total);
          }
        }
      }
      save(batch);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

unsigned reader_count() {
  // The processors this process may run on, else the machine's count.
  cpu_set_t set;
  unsigned n = 0;
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = static_cast<unsigned>(CPU_COUNT(&set));
  if (n == 0) n = std::thread::hardware_concurrency();
  if (n == 0) return 4;
  return std::min(n, MAX_READERS);
}

Outcome sync(db::Db& db, const std::vector<fs::path>& targets, const std::vector<std::string>& folders,
             const fs::path& art, const ScanProgress& progress, const Options& options) {
  const std::unordered_map<std::string, db::Stamp> known = db.known();

  Found found;
  std::unordered_set<std::string> roots;
  std::unordered_map<std::string, Listing> listed;  // each library folder is listed once
  std::set<std::string> noted;                      // folders already noted in this scan
  for (const auto& target_path : targets) {
    const std::string target = trimmed(target_path.native());
    const std::string* folder = nullptr;
    for (const auto& f : folders) {
      if (db::is_under(target, f)) {
        folder = &f;
        break;
      }
    }
    if (!folder) continue;
    const std::string root = trimmed(*folder);
    if (inside_skipped(target, root)) continue;

    auto it = listed.find(root);
    if (it == listed.end()) it = listed.emplace(root, list_folder(root)).first;
    Listing& listing = it->second;
    if (listing.error != 0) {
      if (noted.insert(root).second) {
        found.notes.push_back(util::utf8_lossy(root) + ": folder not available (" +
                              util::os_error(listing.error) + ")");
      }
      continue;
    }
    if (!listing.any) {
      if (!listing.songs_known) {
        listing.songs_known = false;
        for (const auto& [path, stamp] : known) {
          if (db::is_under(path, root)) {
            listing.songs_known = true;
            break;
          }
        }
      }
      if (*listing.songs_known) {
        if (noted.insert(root).second) {
          found.notes.push_back(util::utf8_lossy(root) +
                                ": this folder is empty; keeping its songs in case a drive is missing");
        }
        continue;
      }
    }
    walk(target, found);
    roots.insert(target);
  }

  // The same file reached from two overlapping targets is recorded once.
  {
    std::unordered_set<std::string> seen;
    std::vector<Found::Music> unique;
    unique.reserve(found.music.size());
    for (auto& m : found.music) {
      if (seen.insert(m.path).second) unique.push_back(std::move(m));
    }
    found.music = std::move(unique);
  }
  std::unordered_set<std::string> present;
  for (const auto& m : found.music) present.insert(m.path);
  std::unordered_set<std::string> troubled;
  for (const auto& t : found.troubled) troubled.insert(trimmed(t));

  // What is known inside a hidden folder or a package was never walked, so its absence
  // from `music` says nothing: it stays.
  auto inside_skipped_folder = [&](const std::string& path) {
    for (const auto& f : folders) {
      if (db::is_under(path, f)) return inside_skipped(path, trimmed(f));
    }
    return false;
  };
  std::vector<std::string> deletions;
  for (const auto& [path, stamp] : known) {
    if (under_any(path, roots) && !present.count(path) && !under_any(path, troubled) &&
        !inside_skipped_folder(path))
      deletions.push_back(path);
  }

  Outcome outcome;
  {
    std::set<std::string> lists(found.playlists.begin(), found.playlists.end());
    const std::set<std::string> stored = db.found_lists();
    for (const auto& p : stored) {
      if (!under_any(p, roots) || under_any(p, troubled) || inside_skipped_folder(p)) lists.insert(p);
    }
    if (lists != stored) {
      db.set_found_lists(lists);
      outcome.lists_changed = true;
    }
  }

  if (!deletions.empty()) db.delete_tracks(deletions);

  std::vector<const Found::Music*> to_read;
  for (const auto& m : found.music) {
    auto k = known.find(m.path);
    if (k == known.end() || k->second != db::Stamp{m.modified_ms, m.size}) to_read.push_back(&m);
  }
  const uint64_t total = to_read.size();
  if (total != 0) {
    progress(0, total);
    read_all(db, to_read, art, progress, options);
    progress(total, total);
  }

  outcome.notes = std::move(found.notes);
  outcome.read = total;
  outcome.deleted = deletions.size();
  return outcome;
}

}  // namespace library::scanner
