/*
 * Gives the tests temporary folders, file access, hashing, a generated sound file and a way to run
 * programs. Each TempDir is a numbered folder below one root that temp_root() creates on first
 * use. run() reports failure through its result, and run_ok() turns that into an exception.
 */
#include "support/support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace testsupport {

namespace fs = std::filesystem;

// The static is initialised once even when threads race for it, so they all get the same root.
// mkdtemp replaces the X's in place, which is why tmpl holds the final name afterwards.
const fs::path& temp_root() {
  static const fs::path root = [] {
    std::string tmpl = (fs::temp_directory_path() / "vantu-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    return fs::path(tmpl);
  }();
  return root;
}

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  path_ = temp_root() / ("t" + std::to_string(counter++));
  fs::remove_all(path_);
  fs::create_directories(path_);
}

// The error code overload keeps a failed removal from throwing out of the destructor.
TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void write_file(const fs::path& path, std::string_view bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("could not write " + path.string());
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_sha256(), nullptr);
  std::string out;
  static const char* HEX = "0123456789abcdef";
  // The high half of each byte comes first: 0xa5 becomes "a5", and the 32 bytes give 64
  // characters.
  for (unsigned int i = 0; i < n; ++i) out += HEX[d[i] >> 4], out += HEX[d[i] & 15];
  return out;
}

void write_silent_wav(const std::filesystem::path& path, uint32_t seconds) {
  // One second is 8000 * 2 = 16,000 bytes, so the RIFF size below is 16,036 and the whole file
  // 16,044 bytes. The sizes fit 32 bits up to 268,435 seconds.
  const uint32_t rate = 8000, bytes = rate * 2 * seconds;
  std::string w;
  // Writes the lowest byte first whatever the machine's byte order: 16,000 (0x3E80) becomes 80 3E
  // 00 00.
  auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) w.push_back(static_cast<char>(v >> (8 * i))); };
  auto u16 = [&](uint16_t v) { for (int i = 0; i < 2; ++i) w.push_back(static_cast<char>(v >> (8 * i))); };
  w += "RIFF";
  u32(36 + bytes);
  w += "WAVEfmt ";
  u32(16), u16(1), u16(1), u32(rate), u32(rate * 2), u16(2), u16(16);
  w += "data";
  u32(bytes);
  w.append(bytes, '\0');
  write_file(path, w);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("could not read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

RunResult run(const std::vector<std::string>& argv) {
  RunResult result;
  int fds[2];
  // Close-on-exec leaves the program only the copies made as its outputs, not the pipe's original
  // descriptors.
  if (pipe2(fds, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must go before reading, or the loop would never see the end of the
  // output.
  close(fds[1]);
  if (rc == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) result.output.append(buf, static_cast<size_t>(n));
    int status = 0;
    // Waiting comes after the pipe is drained, since a program blocked on a full pipe would never
    // exit.
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  } else {
    result.output = "could not start " + argv[0];
  }
  close(fds[0]);
  return result;
}

void run_ok(const std::vector<std::string>& argv) {
  RunResult r = run(argv);
  if (r.status != 0) {
    std::string line;
    for (const auto& a : argv) line += a + " ";
    throw std::runtime_error(line + "failed: " + r.output);
  }
}

// Goes through sh because "command -v" is a shell builtin. The name is pasted in unquoted, so it
// must be a plain word.
bool have_program(const std::string& name) {
  return run({"sh", "-c", "command -v " + name}).status == 0;
}

}  // namespace testsupport
