// The answers of the private URL schemes "art", "favicon", "skin" and "vis", as pure
// functions of the request's path and the service that holds the data.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korv_lib::schemes {

struct Response {
  int status = 404;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order they are set
  std::string body;
};

// The Content-Security-Policy of add-on visualizer files.
extern const std::string_view VIS_POLICY;

// Cover-art thumbnails. The key is the path without its leading "/"s, lower-cased (the
// thumbnails' file names are lower-case hexadecimal). `lookup` is empty while the library
// is not running; both answers carry "Content-Type: image/jpeg".
using ArtLookup = std::function<std::optional<std::string>(std::string_view key)>;
Response art(std::string_view path, const ArtLookup& lookup);

// Station logos: the logo's address is the path without its leading "/"s, percent-decoded;
// nothing when it holds a NUL. Answers carry "Content-Type: image/png".
std::optional<std::string> favicon_address(std::string_view path);
Response favicon_answer(std::optional<std::string> png);

// Skin parts: the path as it arrived goes to the skin service. "text/plain; charset=utf-8"
// when the path is longer than three bytes and ends ".txt", else "image/png"; then
// "Access-Control-Allow-Origin: *", in both answers.
using SkinLookup = std::function<std::optional<std::string>(std::string_view path)>;
Response skin(std::string_view path, const SkinLookup& lookup);

// Add-on visualizer files. The whole path is percent-decoded; `resolve` maps it to the
// visualizer's folder, the file inside it and its MIME type. The file must still lie in
// the folder once both are resolved on disk (symbolic links included); it is read whole.
// Found: 200 with Content-Type, Content-Security-Policy, Access-Control-Allow-Origin and
// Cache-Control; anything else: 404 with no header.
struct VisFile {
  std::filesystem::path folder;
  std::filesystem::path file;
  std::string mime;
};
using VisResolve = std::function<std::optional<VisFile>(std::string_view decoded_path)>;
Response vis(std::string_view path, const VisResolve& resolve);

}  // namespace korv_lib::schemes
