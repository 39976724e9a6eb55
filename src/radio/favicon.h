// Station logos for the "favicon" URL scheme: a disk cache of PNG thumbnails (at most
// 64 by 64) named by the FNV-1a hash of the logo address, filled by fetching each logo
// once. A failed fetch is stored as an empty file and answered as missing for seven days.
//
// Logos are fetched only from public addresses: a host that resolves to any local or
// private address is refused, and so is every connection (redirects included) whose
// address is local; no proxy is used.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace radio::favicon {

inline constexpr uint32_t BOUND = 64;                      // thumbnail side, pixels
inline constexpr size_t MAX_BODY = 2'000'000;              // bytes read of a logo answer
inline constexpr uint64_t PIXEL_CAP = 2048ull * 2048;       // larger logos are not read
inline constexpr std::chrono::seconds RETRY_AFTER{604'800};  // reuse of a failed entry

struct Options {
  std::chrono::milliseconds timeout{8'000};  // the answer and its body
  // Addresses (as inet_ntop writes them, "127.0.0.2") exempt from the local-address
  // refusal: the tests' lab server. Empty in the program.
  std::vector<std::string> allowed;
  std::string ca_file;  // empty: the system's authorities
};

// The logo for `address` as PNG bytes, or none (no logo, refused, failed, or a failure
// remembered for seven days). Blocks on the disk and the network: call it on a thread of
// its own. `folder` is the cache folder ("favicons" in the data folder); it is created when
// needed. Never throws except std::bad_alloc; silent.
std::optional<std::string> get(const std::filesystem::path& folder, std::string_view address,
                               const Options& options = {});

// The cache file of an address: "{16 hex digits}.png" in the folder.
std::filesystem::path cache_file(const std::filesystem::path& folder, std::string_view address);

// Whether a socket address is local or private: IPv4 10/8, 127/8, 172.16/12, 192.168/16,
// 169.254/16, 100.64/10, 0.0.0.0 and 255.255.255.255; IPv6 ::, ::1, fc00::/7, fe80::/10, and
// IPv4-mapped (::ffff:0:0/96) and IPv4-compatible (::/96) addresses. Other families count
// as local.
bool is_local(const sockaddr* address, socklen_t length);

}  // namespace radio::favicon
