// One running program per data folder, also without a session bus: the running program
// listens on a local socket, and a later launch hands its links to it there and ends.
//
// The socket lives in a folder of its own under the user's runtime folder, made 0700 and
// checked to belong to the user; the socket itself is 0600. The listener takes messages only
// from a peer of the same user (SO_PEERCRED) and of at most MAX_MESSAGE bytes; the launch
// checks the listener's user the same way before it sends anything.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace platform::instance {

// The most a launch may hand over: its links, each followed by a NUL byte.
constexpr size_t MAX_MESSAGE = 8192;

// The message for a list of links, and the links of a message (none when it is not one:
// a link holding NUL, bytes after the last NUL). No links at all asks for the main window.
std::string encode(const std::vector<std::string>& links);
std::optional<std::vector<std::string>> decode(std::string_view message);

// The socket's path for a key (a hash of the data folder) under the runtime folder; makes
// "<runtime>/vantu-radio" (0700) when missing. Fails when that folder is not the user's own
// or is open to others, or when the path is too long for a socket address.
util::Result<std::string> socket_path(const std::string& runtime_dir, const std::string& key);

// Listens on the socket path (a socket left there is replaced: the caller holds the lock
// that makes it the one listener) from the calling thread's default GLib main context.
// Every accepted message from the same user is read without blocking and given to
// `on_links` on that context; the peer then gets "ok". Ends when destroyed.
class Listener {
 public:
  using OnLinks = std::function<void(const std::vector<std::string>& links)>;
  static util::Result<std::unique_ptr<Listener>> start(const std::string& path, OnLinks on_links);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  struct State;

 private:
  explicit Listener(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// Hands the links to the listener at the path and waits for its "ok". Connecting is tried
// again until `patience` has passed (the running program may not listen yet). The error
// text says what failed.
util::Result<void> hand_over(const std::string& path, const std::vector<std::string>& links,
                             std::chrono::milliseconds patience = std::chrono::seconds(5));

}  // namespace platform::instance
