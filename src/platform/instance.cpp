/*
 * Passes a list of links from one process to another of the same user over a Unix stream socket,
 * where the end of the stream marks the end of the message. On the listening side, GLib callbacks
 * share State: on_connection arms two sources per peer, on_readable gathers bytes, answers and
 * calls the handler, and on_timeout gives up on slow peers. Registered connections end through
 * drop. hand_over is the blocking counterpart and accepts nothing but the answer that on_readable
 * sends.
 */
#include "platform/instance.h"

#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

#include "util/fs.h"
#include "util/text.h"

namespace platform::instance {

namespace {

constexpr size_t MAX_CONNECTIONS = 16;
constexpr guint CONNECTION_TIME_MS = 5000;  // a peer that sends nothing more is dropped
constexpr std::string_view OK = "ok";

bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred && cred.uid == getuid();
}

// The path must leave room for a closing NUL, which the zeroed struct supplies: of the 108 bytes
// Linux gives sun_path, a path may fill 107.
util::Result<sockaddr_un> address_of(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (util::has_nul(path) || path.size() >= sizeof addr.sun_path) return util::Err{"socket path too long: " + path};
  std::memcpy(addr.sun_path, path.data(), path.size());
  return addr;
}

}  // namespace

std::string encode(const std::vector<std::string>& links) {
  std::string out;
  for (const auto& l : links) {
    out += l;
    out += '\0';
  }
  return out;
}

std::optional<std::vector<std::string>> decode(std::string_view message) {
  std::vector<std::string> links;
  // A NUL closes each link: "a", NUL, "b", NUL is two links, while "a", NUL, "b" is refused. With
  // the last byte known to be NUL, every find below succeeds. An empty message is valid and gives
  // an empty list.
  if (!message.empty() && message.back() != '\0') return std::nullopt;
  while (!message.empty()) {
    size_t end = message.find('\0');
    links.emplace_back(message.substr(0, end));
    message.remove_prefix(end + 1);
  }
  return links;
}

util::Result<std::string> socket_path(const std::string& runtime_dir, const std::string& key) {
  if (runtime_dir.empty() || util::has_nul(runtime_dir)) return util::Err{"no runtime folder"};
  g_mkdir_with_parents(runtime_dir.c_str(), 0700);
  const std::string folder = runtime_dir + "/vantu-radio";
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return util::Err{folder + ": " + util::os_error(errno)};
  // lstat does not follow a symbolic link, so a link in the folder's place fails the S_ISDIR test
  // even if it leads to a folder.
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0) return util::Err{folder + ": " + util::os_error(errno)};
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid()) return util::Err{folder + ": not a folder of this user"};
  // One permission bit for group or others is enough to refuse: 0750 leaves 050 under the mask,
  // 0700 leaves 0.
  if ((st.st_mode & 077) != 0) return util::Err{folder + ": open to other users"};
  std::string path = folder + "/" + key + ".sock";
  if (auto addr = address_of(path); !addr) return util::Err{addr.error()};
  return path;
}

// ---- listening

struct Listener::State {
  int listen_fd = -1;
  guint listen_source = 0;
  OnLinks on_links;
  struct Connection {
    std::string bytes;
    guint io = 0;
    guint timer = 0;
  };
  std::map<int, Connection> connections;

  // Both sources go before the descriptor is closed, because the next accepted connection may get
  // the same number. A callback that is ending its own source sets that id to 0 first and lets its
  // return value remove it.
  void drop(int fd) {
    auto it = connections.find(fd);
    if (it == connections.end()) return;
    if (it->second.io) g_source_remove(it->second.io);
    if (it->second.timer) g_source_remove(it->second.timer);
    connections.erase(it);
    ::close(fd);
  }
};

namespace {

struct Timeout {
  Listener::State* state;
  int fd;
};

gboolean on_readable(gint fd, GIOCondition, gpointer data) {
  auto* state = static_cast<Listener::State*>(data);
  auto it = state->connections.find(fd);
  if (it == state->connections.end()) return G_SOURCE_REMOVE;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
    if (n < 0) break;
    if (n == 0) {
      // The whole message is in: handle it, answer, and close.
      it->second.io = 0;
      auto links = decode(it->second.bytes);
      if (links) {
        ::send(fd, OK.data(), OK.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        // drop erases the entry behind `it`, which must not be used after this; links holds its
        // own strings. The peer is answered and closed before the handler runs, so a slow handler
        // does not keep it waiting.
        state->drop(fd);
        state->on_links(*links);
      } else {
        state->drop(fd);
      }
      return G_SOURCE_REMOVE;
    }
    // A message of exactly MAX_MESSAGE bytes passes: 4096 + 4096 = 8192 is kept, and one more byte
    // ends the connection unanswered.
    if (it->second.bytes.size() + static_cast<size_t>(n) > MAX_MESSAGE) break;
    it->second.bytes.append(buf, static_cast<size_t>(n));
  }
  it->second.io = 0;
  state->drop(fd);
  return G_SOURCE_REMOVE;
}

gboolean on_timeout(gpointer data) {
  auto* t = static_cast<Timeout*>(data);
  auto it = t->state->connections.find(t->fd);
  if (it != t->state->connections.end()) {
    it->second.timer = 0;
    t->state->drop(t->fd);
  }
  return G_SOURCE_REMOVE;
}

gboolean on_connection(gint listen_fd, GIOCondition, gpointer data) {
  auto* state = static_cast<Listener::State*>(data);
  for (;;) {
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return G_SOURCE_CONTINUE;  // EAGAIN, or a failure the next connection may not have
    }
    if (!same_user(fd) || state->connections.size() >= MAX_CONNECTIONS) {
      ::close(fd);
      continue;
    }
    auto& c = state->connections[fd];
    c.io = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable, state);
    // The time runs from the accept and arriving bytes do not extend it, so a peer has 5 seconds
    // for its whole message. The destroy function frees the Timeout both when the timer fires and
    // when drop removes it.
    c.timer = g_timeout_add_full(G_PRIORITY_DEFAULT, CONNECTION_TIME_MS, on_timeout, new Timeout{state, fd},
                                 [](gpointer p) { delete static_cast<Timeout*>(p); });
  }
}

}  // namespace

util::Result<std::unique_ptr<Listener>> Listener::start(const std::string& path, OnLinks on_links) {
  auto addr = address_of(path);
  if (!addr) return util::Err{addr.error()};
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return util::Err{util::os_error(errno)};
  ::unlink(path.c_str());
  // The mode is narrowed before listen, so no peer can connect while the file still has the mode
  // bind gave it.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 ||
      ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 8) != 0) {
    int err = errno;
    ::close(fd);
    return util::Err{path + ": " + util::os_error(err)};
  }
  auto state = std::make_shared<State>();
  state->listen_fd = fd;
  state->on_links = std::move(on_links);
  // The source holds a bare pointer, so State must outlive it; the destructor removes the source
  // first.
  state->listen_source = g_unix_fd_add(fd, G_IO_IN, on_connection, state.get());
  return std::unique_ptr<Listener>(new Listener(std::move(state)));
}

Listener::~Listener() {
  while (!state_->connections.empty()) state_->drop(state_->connections.begin()->first);
  if (state_->listen_source) g_source_remove(state_->listen_source);
  ::close(state_->listen_fd);
}

// ---- handing over

util::Result<void> hand_over(const std::string& path, const std::vector<std::string>& links,
                             std::chrono::milliseconds patience) {
  const std::string message = encode(links);
  if (message.size() > MAX_MESSAGE) return util::Err{"the links are too long to hand over"};
  auto addr = address_of(path);
  if (!addr) return util::Err{addr.error()};
  const auto deadline = std::chrono::steady_clock::now() + patience;
  util::UniqueFd fd;
  for (;;) {
    // Each try gets a fresh socket, since one whose connect failed is not fit for another. The
    // deadline is checked only after a failure, so even zero patience allows one try.
    fd = util::UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return util::Err{util::os_error(errno)};
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) break;
    int err = errno;
    if (std::chrono::steady_clock::now() >= deadline) return util::Err{path + ": " + util::os_error(err)};
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!same_user(fd.get())) return util::Err{path + ": the listener belongs to another user"};
  // send may take only part of the message. With no links this loop is skipped, and the shutdown
  // alone delivers an empty message.
  for (size_t sent = 0; sent < message.size();) {
    ssize_t n = ::send(fd.get(), message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return util::Err{path + ": " + util::os_error(errno)};
    sent += static_cast<size_t>(n);
  }
  ::shutdown(fd.get(), SHUT_WR);
  std::string answer;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd.get(), POLLIN, 0};
    // The answer gets at least a second even when connecting used up the patience: 200 ms left
    // becomes 1000, 3000 stays 3000.
    int rc = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 1000)));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return util::Err{"the running program did not answer"};
    char buf[16];
    ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // The listener closes after answering, so the end of the stream completes the answer. A close
    // without one leaves it empty, which counts as a refusal below.
    if (n <= 0) break;
    answer.append(buf, static_cast<size_t>(n));
    if (answer.size() > OK.size()) break;
  }
  if (answer != OK) return util::Err{"the running program refused the links"};
  return {};
}

}  // namespace platform::instance
