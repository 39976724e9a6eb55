/*
 * Fills in song details in two stages: the library's entries are written into the songs on the
 * caller's thread, then one detached thread reads file tags for those still without a duration.
 * The paths pass from the first stage to the second inside a move-only call, and each chunk of
 * results goes back to the engine as a queue edit.
 */
#include "commands/names.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>

#include "audio/engine.h"
#include "library/library.h"
#include "library/tags.h"

namespace commands {

void NameReading::start(std::function<void(Names)> apply) && {
  if (paths_.empty()) return;
  try {
    // Name reader: reads tags off the command's path and hands back one chunk at a time.
    std::thread([paths = std::move(paths_), apply = std::move(apply)] {
      // With 250 paths the chunks are 0 to 99, 100 to 199 and 200 to 249.
      for (size_t begin = 0; begin < paths.size(); begin += CHUNK) {
        const size_t end = std::min(paths.size(), begin + CHUNK);
        Names names;
        for (size_t i = begin; i < end; ++i) {
          auto info = library::tags::read(paths[i], false);
          names.insert_or_assign(paths[i], playlist::model::Description{std::move(info.title),
                                                                       std::move(info.artist), info.duration});
        }
        // An exception leaving a thread's function would end the process, so a failed apply stops
        // here and the remaining chunks are not read.
        try {
          apply(std::move(names));
        } catch (const std::exception& e) {
          std::fprintf(stderr, "names not applied: %s\n", e.what());
          return;
        }
      }
    }).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "names not read: %s\n", e.what());
  }
}

void NameReading::start(const audio::engine::Engine& engine) && {
  // The engine handle is captured by copy because the detached thread outlives this call.
  std::move(*this).start([engine](Names names) {
    engine.edit([names = std::move(names)](playlist::model::Queue& q, uint64_t) { q.describe(names); });
  });
}

NameReading learn_names(App& app, std::vector<playlist::model::Song>& songs) {
  if (auto library = app.state<library::Library>()) {
    try {
      library->describe(songs);
    } catch (const std::exception&) {
      // Without the library the songs keep their labels; their tags are read below.
    }
  }
  std::vector<std::string> paths;
  for (const auto& song : songs) {
    const auto* file = song.item.file_item();
    // A duration filled in by the library above keeps the file from being opened.
    if (!file || song.duration || song.missing) continue;
    paths.push_back(file->path);
  }
  return NameReading(std::move(paths));
}

}  // namespace commands
