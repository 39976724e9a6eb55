// The library scan over 5,000 generated MP3 files: a first scan into a fresh database and
// a rescan with nothing changed, each side by side with the database update of the Music
// Player Daemon (the Debian package "mpd", run with a temporary configuration) on the same
// folder. The counters give both times and ours over its.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "library/db.h"
#include "library/scanner.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int FILES = 5000;
constexpr int PER_ALBUM = 100;

// Packs 28 bits into four bytes of seven, highest first, leaving each top bit clear: 300 becomes
// 0, 0, 2, 44. Bits above the 28th are dropped. The braces list characters, so zero bytes stay in
// the string.
std::string syncsafe(uint32_t v) {
  return {char((v >> 21) & 0x7f), char((v >> 14) & 0x7f), char((v >> 7) & 0x7f), char(v & 0x7f)};
}

// An ID3v2.4 tag of UTF-8 text frames.
std::string id3(const std::vector<std::pair<std::string, std::string>>& frames) {
  std::string body;
  for (const auto& [id, text] : frames) {
    // The leading byte 3 marks the text as UTF-8 and counts towards the frame's size; the two zero
    // bytes after the size are the flags. A TRCK of "7" thus has 2 bytes of data and takes 12 in
    // all.
    const std::string data = "\x03" + text;
    body += id + syncsafe(uint32_t(data.size())) + std::string(2, '\0') + data;
  }
  // The length 6 is given because the literal holds zero bytes, at which the string would
  // otherwise end. The size that follows covers the frames but not this ten-byte header.
  return std::string("ID3\x04\x00\x00", 6) + syncsafe(uint32_t(body.size())) + body;
}

// True only when the shell reports exit status 0, so a program that is not installed counts as a
// failure.
bool run_quiet(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// The generated library: FILES tagged MP3 files in albums of PER_ALBUM, made once.
struct Tree {
  // Stays empty if no folder could be made, and the destructor then removes nothing.
  fs::path dir;
  fs::path music;
  bool ok = false;

  Tree() {
    char templ[] = "/tmp/vantu-scan-bench-XXXXXX";
    if (!mkdtemp(templ)) return;
    dir = templ;
    music = dir / "music";
    fs::create_directories(music);
    // Kept beside `music`, not inside it, so neither scanner counts it as a song. It is encoded
    // without an ID3v2 tag, because each copy gets its own in front.
    const fs::path bare = dir / "bare.mp3";
    if (!run_quiet("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:duration=2:sample_rate=22050 "
                   "-c:a libmp3lame -b:a 32k -id3v2_version 0 " + bare.string()))
      return;
    std::ifstream in(bare, std::ios::binary);
    const std::string audio((std::istreambuf_iterator<char>(in)), {});
    for (int i = 0; i < FILES; ++i) {
      // File 1234 falls in album 12 as track 35 and goes to "Artist 2/Album 12/35 song.mp3". The
      // 50 albums are spread over ten artists, five each.
      const int album = i / PER_ALBUM, track = i % PER_ALBUM + 1;
      const fs::path folder = music / ("Artist " + std::to_string(album % 10)) / ("Album " + std::to_string(album));
      fs::create_directories(folder);
      const std::string tag = id3({{"TIT2", "Song " + std::to_string(i)},
                                   {"TPE1", "Artist " + std::to_string(album % 10)},
                                   {"TALB", "Album " + std::to_string(album)},
                                   {"TRCK", std::to_string(track)},
                                   {"TDRC", "2001"}});
      std::ofstream out(folder / (std::to_string(track) + " song.mp3"), std::ios::binary);
      out << tag << audio;
    }
    // Set last, so an early return above leaves it false and the benchmarks skip.
    ok = true;
  }
  ~Tree() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

// Made on the first call, shared by both benchmarks and removed when the process ends normally.
Tree& tree() {
  static Tree t;
  return t;
}

// The callbacks report nothing and never ask for a bump, so the time measured is not spent on
// progress messages.
library::ScanProgress quiet_progress() {
  library::ScanProgress p;
  p.report = [](uint64_t, uint64_t) {};
  p.bump_due = [] { return false; };
  p.now = [] { return Clock::now(); };
  p.began = Clock::now();
  return p;
}

// Whether this is a first scan or a rescan depends on `data`: a new folder starts with an empty
// database, a used one with the rows of the last scan. Opening the database comes before the clock
// starts, and closing it comes after the time is taken.
double our_scan(const fs::path& data, const fs::path& music) {
  fs::create_directories(data / "art");
  auto db = library::db::Db::open(data / "korv.db");
  const auto start = Clock::now();
  auto out = library::scanner::sync(db, {music}, {music.string()}, data / "art", quiet_progress());
  benchmark::DoNotOptimize(out);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One running daemon with its own configuration, spoken to over its socket.
class Mpd {
 public:
  static bool available() { return run_quiet("command -v mpd"); }

  Mpd(const fs::path& dir, const fs::path& music) : dir_(dir) {
    fs::create_directories(dir);
    socket_ = (dir / "socket").string();
    std::ofstream conf(dir / "mpd.conf");
    conf << "music_directory \"" << music.string() << "\"\n"
         << "db_file \"" << (dir / "database").string() << "\"\n"
         << "log_file \"" << (dir / "log").string() << "\"\n"
         << "bind_to_address \"" << socket_ << "\"\n"
         << "auto_update \"no\"\nzeroconf_enabled \"no\"\n"
         << "audio_output {\n type \"null\"\n name \"null\"\n}\n";
    // Written out before the fork, so the daemon finds a complete file and the child inherits no
    // unwritten text.
    conf.close();
    started_ = Clock::now();
    pid_ = fork();
    if (pid_ == 0) {
      const std::string c = (dir / "mpd.conf").string();
      freopen("/dev/null", "w", stdout);
      freopen("/dev/null", "w", stderr);
      execlp("mpd", "mpd", "--no-daemon", c.c_str(), static_cast<char*>(nullptr));
      // Reached only if mpd could not be started. `_exit` skips the destructors of static objects,
      // so the child does not remove the generated tree that the parent still uses.
      _exit(127);
    }
    // The daemon needs a moment to open its socket, so connecting is tried every 2 ms for up to 30
    // s. `ready` tells afterwards whether it worked.
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < end && !connect()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~Mpd() {
    // The connection goes first, then the daemon is asked to end and waited for, so it is gone
    // before its folder is removed and leaves no zombie.
    if (fd_ >= 0) close(fd_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return fd_ >= 0; }
  Clock::time_point started() const { return started_; }

  // Sends one command; its answer lines up to "OK" (none on "ACK" or a lost connection).
  std::optional<std::string> ask(const std::string& command) {
    const std::string line = command + "\n";
    // Without a connection `fd_` is -1 and the write fails, so a call on a daemon that never
    // answered gives none.
    if (write(fd_, line.data(), line.size()) != ssize_t(line.size())) return std::nullopt;
    std::string answer;
    for (;;) {
      // A read may end in the middle of a line or bring several, so bytes collect in `buffer_` and
      // one full line is taken at a time. What follows the closing "OK" stays for the next call.
      const size_t end = buffer_.find('\n');
      if (end == std::string::npos) {
        char buf[4096];
        const ssize_t n = read(fd_, buf, sizeof buf);
        if (n <= 0) return std::nullopt;
        buffer_.append(buf, size_t(n));
        continue;
      }
      std::string l = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      if (l == "OK") return answer;
      if (l.rfind("ACK", 0) == 0) return std::nullopt;
      answer += l + "\n";
    }
  }
  // Waits until no database update runs.
  bool wait_idle() {
    for (;;) {
      auto s = ask("status");
      if (!s) return false;
      if (s->find("updating_db:") == std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  int songs() {
    auto s = ask("stats");
    if (!s) return -1;
    const size_t at = s->find("songs: ");
    // Skips the seven characters of "songs: ", so "songs: 5000" gives 5000; -1 stands for no
    // answer or no such line.
    return at == std::string::npos ? -1 : std::atoi(s->c_str() + at + 7);
  }
  // One update of the whole folder, waited for; seconds, or none on failure.
  std::optional<double> update() {
    const auto start = Clock::now();
    if (!ask("update") || !wait_idle()) return std::nullopt;
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

 private:
  bool connect() {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // snprintf cuts a long path and always ends it with a zero byte. The folders under /tmp used
    // here are well within the field's size.
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd);
      return false;
    }
    fd_ = fd;
    char buf[256];
    // The greeting has to be read here; left in the socket, it would become the first line of the
    // next answer.
    const ssize_t n = read(fd_, buf, sizeof buf);  // "OK MPD x.y.z"
    return n > 0;
  }

  fs::path dir_;
  std::string socket_;
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string buffer_;
  Clock::time_point started_;
};

// Sets the daemon's counters beside ours: mpd_s and ours_over_mpd (mpd 0: none).
void compare(benchmark::State& state, double ours, double mpd) {
  state.counters["ours_s"] = ours;
  if (mpd > 0) {
    state.counters["mpd_s"] = mpd;
    // Below 1 means our scan was faster: 0.5 s against 2 s gives 0.25.
    state.counters["ours_over_mpd"] = ours / mpd;
  } else {
    state.SetLabel("mpd comparison missing (mpd not installed or not answering)");
  }
}

void BM_FirstScan(benchmark::State& state) {
  Tree& t = tree();
  if (!t.ok) {
    state.SkipWithError("could not make the files (ffmpeg missing?)");
    return;
  }
  int round = 0;
  double total = 0;
  for (auto _ : state) {
    // A new folder each round gives each scan an empty database; it is removed after the time has
    // been set.
    const fs::path data = t.dir / ("first-" + std::to_string(round++));
    const double s = our_scan(data, t.music);
    total += s;
    state.SetIterationTime(s);
    std::error_code ec;
    fs::remove_all(data, ec);
  }
  double mpd = 0;
  if (Mpd::available()) {
    Mpd daemon(t.dir / "mpd-first", t.music);
    if (daemon.ready()) mpd = daemon.update().value_or(0);
    // A daemon that did not find every file did less work, so its time is dropped. `songs` gives
    // -1 without a connection, which ends the same way.
    if (daemon.songs() != FILES) mpd = 0;
  }
  compare(state, total / double(state.iterations()), mpd);
}
BENCHMARK(BM_FirstScan)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_NoChangeRescan(benchmark::State& state) {
  Tree& t = tree();
  if (!t.ok) {
    state.SkipWithError("could not make the files (ffmpeg missing?)");
    return;
  }
  const fs::path data = t.dir / "rescan";
  // Not timed: it fills the database that the scans in the loop then find unchanged.
  our_scan(data, t.music);
  double total = 0;
  for (auto _ : state) {
    const double s = our_scan(data, t.music);
    total += s;
    state.SetIterationTime(s);
  }
  double mpd = 0;
  if (Mpd::available()) {
    Mpd daemon(t.dir / "mpd-rescan", t.music);
    // The first update fills the daemon's database and is not counted. The five after it find
    // nothing new and are averaged; if one fails, `mpd` stays 0 and the comparison is reported as
    // missing.
    if (daemon.ready() && daemon.update() && daemon.songs() == FILES) {
      double sum = 0;
      bool ok = true;
      for (int i = 0; i < 5 && ok; ++i) {
        auto s = daemon.update();
        ok = s.has_value();
        if (s) sum += *s;
      }
      if (ok) mpd = sum / 5;
    }
  }
  compare(state, total / double(state.iterations()), mpd);
}
BENCHMARK(BM_NoChangeRescan)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
