// Name learning: songs made from file names get their title, artist and duration, first
// from what the music library knows, then, in the background, from the files' own tags.
//
//   auto names = commands::learn_names(app, songs);   // library names in place; no file read
//   engine.edit(... insert the songs ...);             // the caller's insertion goes first
//   std::move(names).start(engine);                    // then the tag reading begins
//
// Starting the reading only after the insertion was sent means no chunk of names can
// reach the engine before the entries it names.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "commands/app.h"
#include "playlist/model.h"

namespace audio::engine {
class Engine;
}

namespace commands {

// The paths whose tags are still to be read, in the order of their songs (a path occurs
// as often as its songs do). Move-only in spirit: `start` consumes it.
class NameReading {
 public:
  NameReading() = default;
  explicit NameReading(std::vector<std::string> paths) : paths_(std::move(paths)) {}

  const std::vector<std::string>& paths() const { return paths_; }

  // The names of one chunk: file path -> title, artist, duration (a path read twice keeps
  // its last reading).
  using Names = std::map<std::string, playlist::model::Description>;

  // Starts one detached thread that reads the tags (without pictures) in chunks of
  // CHUNK paths and hands each chunk's names to `apply`, in order, from that thread.
  // With no paths nothing is started. When no thread can be started the names are not
  // read (the songs keep their file-name labels).
  void start(std::function<void(Names)> apply) &&;
  // The same, each chunk applied with `Queue::describe` in one queue edit of the engine
  // (the queue's version rises by 1 per chunk, whether or not an entry matched).
  void start(const audio::engine::Engine& engine) &&;

  static constexpr size_t CHUNK = 100;

 private:
  std::vector<std::string> paths_;
};

// Puts the library's title, artist and duration in place for every file song the library
// holds as a track (a library failure is ignored), and answers the paths still to be read:
// the songs, in order, whose duration is still absent, that are not marked missing and are
// local files. (This platform has no cloud placeholders: every present file is read.)
// Opens no file; runs on the caller's thread (a command task).
[[nodiscard]] NameReading learn_names(App& app, std::vector<playlist::model::Song>& songs);

}  // namespace commands
