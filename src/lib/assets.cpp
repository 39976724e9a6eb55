/*
 * Looks up embedded files by path and unpacks them with Brotli on each request, and separately
 * maps a path's ending to a content type. Nothing is cached, so each returned asset owns its
 * bytes.
 */
#include "lib/assets.h"

#include <brotli/decode.h>

#include <cstring>

#include "util/text.h"

namespace korv_lib {

const char* content_type_for(std::string_view path) {
  std::string lower = util::ascii_lower(path);
  auto ends = [&](std::string_view suffix) {
    // The length test comes first because the subtraction would wrap around for a path shorter
    // than the suffix.
    return lower.size() >= suffix.size() && lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  if (ends(".html") || ends(".htm")) return "text/html; charset=utf-8";
  if (ends(".js") || ends(".mjs")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".jpg") || ends(".jpeg")) return "image/jpeg";
  if (ends(".gif")) return "image/gif";
  if (ends(".webp")) return "image/webp";
  if (ends(".ico")) return "image/x-icon";
  if (ends(".json") || ends(".map")) return "application/json";
  if (ends(".wasm")) return "application/wasm";
  if (ends(".woff2")) return "font/woff2";
  if (ends(".woff")) return "font/woff";
  if (ends(".ttf")) return "font/ttf";
  if (ends(".txt")) return "text/plain; charset=utf-8";
  // Unknown or missing extensions are served as plain bytes.
  return "application/octet-stream";
}

std::optional<Asset> EmbeddedAssets::get(std::string_view path) const {
  // An empty path and the root both mean the start page; other paths must match exactly, including
  // case.
  if (path.empty() || path == "/") path = "/index.html";
  for (size_t i = 0; i < count_; ++i) {
    const EmbeddedFile& f = files_[i];
    if (path != f.path) continue;
    Asset out{f.content_type, std::string(f.original_size, '\0')};
    // Goes in as the room available and comes back as the bytes written, so a stream shorter than
    // the recorded size is also rejected below.
    size_t decoded = out.bytes.size();
    if (BrotliDecoderDecompress(f.size, f.data, &decoded, reinterpret_cast<uint8_t*>(out.bytes.data())) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        decoded != f.original_size)
      return std::nullopt;
    return out;
  }
  return std::nullopt;
}

}  // namespace korv_lib
