// The library scan: brings the `tracks` and `found_playlists` tables in line with what lies
// on disk under a set of target paths. Files that are new or whose modification time or
// size changed are read on several reader threads; everything else is left untouched.
//
// It never deletes what it cannot see: a library folder that cannot be listed, or that lists
// nothing while tracks are known under it (a drive that is not connected), keeps its tracks;
// so does whatever lies under a path that could not be read, inside a hidden folder or a
// package folder.
//
// The walk itself is library/scanner_walk.h; reading one file is library/scanner_read.h.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "library/db.h"
#include "library/scanner_read.h"
#include "library/scanner_walk.h"
#include "library/worker.h"

namespace library::scanner {

// What a scan hands back to the worker.
using Outcome = ScanOutcome;

// Records stored per transaction, and room in the channel from the readers to the worker.
inline constexpr size_t BATCH = 500;
inline constexpr size_t CHANNEL_ROOM = 256;
inline constexpr unsigned MAX_READERS = 8;

// Seams for tests; the defaults are what the program uses.
struct Options {
  // Reads one file on a reader thread (default read_song). An exception escaping it is
  // caught: the file is then listed under its name alone.
  std::function<SongRead(const std::filesystem::path& file, const std::filesystem::path& art)> read;
  // Stores one batch on the worker's thread (default Db::save).
  std::function<void(db::Db&, const std::vector<db::Scanned>&)> save;
  // Reader threads; 0 means what the system reports as available, at most MAX_READERS
  // (4 when it cannot tell).
  unsigned readers = 0;
};

// Scans `targets` (each lying under one of `folders`, the library folders in ascending
// order; others are ignored) on the worker's connection `db`, writing cover thumbnails
// into `art`, and reports progress through `progress`. Runs on the worker thread; returns
// only after every reader thread has ended. Throws db::Error ("library database: {}")
// when the database fails; what was stored before stays stored.
Outcome sync(db::Db& db, const std::vector<std::filesystem::path>& targets,
             const std::vector<std::string>& folders, const std::filesystem::path& art,
             const ScanProgress& progress, const Options& options = {});

// The number of reader threads a scan starts.
unsigned reader_count();

}  // namespace library::scanner
