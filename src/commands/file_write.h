// Replacing a file's contents so that a failure never destroys the old file.
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace commands {

// Writes `bytes` as the whole contents of the file at `path`, creating it when missing.
// The bytes go to a new hidden file in the same folder, which is flushed and then renamed
// over the target, so the old contents stay whole until the new ones are complete. A
// symbolic link is followed to the file it points to (the link stays a link); an
// existing file keeps its permission bits. When the folder refuses the new file but the
// existing file can be written, the file is written in place instead.
//
// Fails with the system's text ("{} (os error {})"); a path holding NUL is refused
// (invalid argument) before anything is touched. On failure no temporary file is left.
util::Result<void> write_replacing(const std::string& path, std::string_view bytes);

}  // namespace commands
