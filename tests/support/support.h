// Helpers shared by the test programs.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// A fresh folder under the process's temporary root, removed when it goes out of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes bytes to a file (creating parent folders); throws on failure.
void write_file(const std::filesystem::path& path, std::string_view bytes);
// Reads a whole file; throws on failure.
std::string read_file(const std::filesystem::path& path);
// The SHA-256 of the bytes in lower-case hexadecimal.
std::string sha256_hex(std::string_view bytes);
// Silence as a 16-bit mono WAV file at 8,000 Hz (128 kbps), one second unless told.
void write_silent_wav(const std::filesystem::path& path, uint32_t seconds = 1);

struct RunResult {
  int status = -1;      // exit status, or -1 when the program could not run or was killed
  std::string output;   // standard output and standard error, merged
};
// Runs a program with arguments (no shell) and waits for it.
RunResult run(const std::vector<std::string>& argv);
// Runs a program and throws with its output when it does not exit 0.
void run_ok(const std::vector<std::string>& argv);

// Whether a program is on PATH (for tests that need ffmpeg, sox, ...).
bool have_program(const std::string& name);

// The per-process temporary root; the test main points XDG_DATA_HOME, XDG_CONFIG_HOME,
// XDG_CACHE_HOME and HOME below it, so no test touches the user's real folders.
const std::filesystem::path& temp_root();

}  // namespace testsupport
