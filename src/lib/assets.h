// The front end's files as the program carries them: Brotli-compressed, found by path.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korv_lib {

struct EmbeddedFile {
  const char* path;          // from the site root, with a leading "/"
  const char* content_type;  // exact, for example "text/javascript" for modules
  const unsigned char* data;  // Brotli-compressed bytes
  size_t size;
  size_t original_size;
};

struct Asset {
  std::string content_type;
  std::string bytes;
};

// The type a file is served with, chosen by its name's ending.
const char* content_type_for(std::string_view path);

// Looks files up by path ("/index.html"; "/" means "/index.html") and decompresses them.
class EmbeddedAssets {
 public:
  EmbeddedAssets(const EmbeddedFile* files, size_t count) : files_(files), count_(count) {}
  std::optional<Asset> get(std::string_view path) const;
  size_t count() const { return count_; }

 private:
  const EmbeddedFile* files_;
  size_t count_;
};

}  // namespace korv_lib
