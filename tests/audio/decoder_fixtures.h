// Shared by the decoder tests: the generated audio fixtures and small signal checks.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/decoder.h"
#include "support/support.h"

namespace decoder_test {

// The folder of fixtures made by decoder_fixtures.sh, made once per build tree (test
// processes run in parallel, so the first one makes them under a lock).
inline const std::filesystem::path& fixtures() {
  static const std::filesystem::path dir = [] {
    std::filesystem::path base = std::filesystem::path(VANTU_BINARY_DIR) / "fixtures";
    std::filesystem::create_directories(base);
    std::filesystem::path done = base / "audio-v5" / "done";
    int fd = ::open((base / "audio.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) throw std::runtime_error("cannot lock fixtures");
    if (!std::filesystem::exists(done)) {
      std::filesystem::path tmp = base / "audio-v5.tmp";
      std::filesystem::remove_all(tmp);
      testsupport::run_ok({std::string(VANTU_SOURCE_DIR) + "/tests/audio/decoder_fixtures.sh", tmp.string()});
      std::filesystem::remove_all(base / "audio-v5");
      std::filesystem::rename(tmp, base / "audio-v5");
    }
    close(fd);
    return base / "audio-v5";
  }();
  return dir;
}

inline std::filesystem::path fixture(const std::string& name) { return fixtures() / name; }

// Reads a source to its end (at most `limit` stereo frames); returns interleaved stereo.
inline std::vector<float> decode_all(audio::decoder::PcmSource& s, size_t limit = 10'000'000) {
  std::vector<float> out;
  while (out.size() / 2 < limit && s.read(out)) {
  }
  return out;
}

// Frequency of one channel of interleaved stereo, from its rising zero crossings.
inline double frequency(const std::vector<float>& st, int channel, uint32_t rate) {
  size_t frames = st.size() / 2;
  if (frames < 4) return 0;
  // Skip the edges, where codecs fade in and out.
  size_t from = frames / 10, to = frames - frames / 10;
  int crossings = 0;
  size_t first = 0, last = 0;
  for (size_t i = from + 1; i < to; ++i) {
    float a = st[(i - 1) * 2 + channel], b = st[i * 2 + channel];
    if (a < 0 && b >= 0) {
      if (!crossings) first = i;
      last = i;
      ++crossings;
    }
  }
  if (crossings < 2) return 0;
  return (crossings - 1) * static_cast<double>(rate) / static_cast<double>(last - first);
}

}  // namespace decoder_test
