// Visualizer package installs: the bytes as a downloaded package whose checksum matches,
// unpacked into a scratch user folder. Whatever the archive holds, nothing may be left
// outside the package folder, no staging or swap folder may stay, and a package that
// installed must be listable.
#include <openssl/evp.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "visualizers/catalog.h"

namespace {

std::string sha256(std::string_view bytes) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_sha256(), nullptr);
  static const char* HEX = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) out += HEX[d[i] >> 4], out += HEX[d[i] & 15];
  return out;
}

// Below $TMPDIR (run.sh points it at the run's own folder, removed afterwards).
const std::filesystem::path& scratch() {
  static const std::filesystem::path folder = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/vis-fuzz-XXXXXX";
    if (!mkdtemp(name.data())) __builtin_trap();
    return std::filesystem::path(name);
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  visualizers::Published entry;
  entry.manifest.id = "fz";
  entry.manifest.name = "Fz";
  entry.manifest.version = "1";
  entry.sha256 = sha256(bytes);
  const auto user = scratch() / "user";
  std::filesystem::create_directories(user);
  const auto error = visualizers::install(entry, bytes, user);
  for (const auto& e : std::filesystem::directory_iterator(user)) {
    const std::string name = e.path().filename().string();
    if (name != "fz") __builtin_trap();  // a staging or swap folder, or a file beside the package
  }
  if (!error && visualizers::list("", user).size() != 1) __builtin_trap();
  std::error_code ec;
  std::filesystem::remove_all(user / "fz", ec);
  return 0;
}
