// Handing a later launch's links to the running program over its local socket.
#include <gtest/gtest.h>

#include <glib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

#include "platform/instance.h"
#include "support/support.h"

using namespace platform::instance;

namespace {

TEST(InstanceMessage, LinksRoundTripAndMalformedMessagesAreNone) {
  const std::vector<std::vector<std::string>> lists = {{}, {"vantu-radio://x/s/1"}, {"a", "", "b c\n"}};
  for (const auto& links : lists) EXPECT_EQ(decode(encode(links)), links);
  EXPECT_EQ(decode(std::string("a\0b", 3)), std::nullopt);  // cut short
  EXPECT_EQ(decode("a"), std::nullopt);
}

TEST(InstanceSocket, FolderIsTheUsersOwnAndClosedToOthers) {
  testsupport::TempDir dir;
  auto path = socket_path(dir.path().string(), "abc");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, (dir / "vantu-radio/abc.sock").string());
  struct stat st;
  ASSERT_EQ(::stat((dir / "vantu-radio").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ASSERT_EQ(::chmod((dir / "vantu-radio").c_str(), 0755), 0);
  EXPECT_FALSE(socket_path(dir.path().string(), "abc"));
  testsupport::TempDir other;
  ASSERT_EQ(::symlink(dir.path().c_str(), (other / "vantu-radio").c_str()), 0);
  EXPECT_FALSE(socket_path(other.path().string(), "abc"));  // a link is not our folder
  EXPECT_FALSE(socket_path(dir.path().string() + "/" + std::string(120, 'x'), "abc"));  // too long
}

// Runs the default main context (as the shell's main loop does) until `done`.
bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

struct Rig {
  testsupport::TempDir dir;
  std::string path = *socket_path(dir.path().string(), "k");
  std::vector<std::vector<std::string>> received;
  std::unique_ptr<Listener> listener;

  void listen() {
    auto started = Listener::start(path, [this](const std::vector<std::string>& links) { received.push_back(links); });
    ASSERT_TRUE(started) << started.error();
    listener = std::move(*started);
  }
  // Hands over from another thread while this one runs the main context.
  util::Result<void> hand(const std::vector<std::string>& links, std::chrono::milliseconds patience = std::chrono::seconds(5)) {
    auto f = std::async(std::launch::async, [&] { return hand_over(path, links, patience); });
    pump_until([&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return f.get();
  }
};

TEST(InstanceSocket, LinksReachTheListenerAndTheLaunchHearsOk) {
  Rig rig;
  rig.listen();
  struct stat st;
  ASSERT_EQ(::stat(rig.path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto ok = rig.hand({"vantu-radio://x/s/1", "second"});
  EXPECT_TRUE(ok) << ok.error();
  ok = rig.hand({});
  EXPECT_TRUE(ok) << ok.error();
  EXPECT_EQ(rig.received, (std::vector<std::vector<std::string>>{{"vantu-radio://x/s/1", "second"}, {}}));
}

TEST(InstanceSocket, ALaunchWaitsForTheListenerToComeUp) {
  Rig rig;
  auto f = std::async(std::launch::async, [&] { return hand_over(rig.path, {"late"}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  rig.listen();
  pump_until([&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  EXPECT_TRUE(f.get());
  EXPECT_EQ(rig.received, (std::vector<std::vector<std::string>>{{"late"}}));
  // Nobody listening at all: the launch gives up with the system's text.
  Rig none;
  auto refused = hand_over(none.path, {"x"}, std::chrono::milliseconds(200));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("No such file or directory"), std::string::npos) << refused.error();
}

TEST(InstanceSocket, OversizedOrUnfinishedMessagesAreDropped) {
  Rig rig;
  rig.listen();
  // Too long for a launch to send at all.
  EXPECT_FALSE(hand_over(rig.path, {std::string(MAX_MESSAGE, 'x')}));

  // A peer that sends more than the cap by hand is cut off without an answer.
  auto raw = [&](const std::string& bytes) {
    return std::async(std::launch::async, [&, bytes] {
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strcpy(addr.sun_path, rig.path.c_str());
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return std::string("no connect");
      for (size_t sent = 0; sent < bytes.size();) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      ::shutdown(fd, SHUT_WR);
      char buf[8];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      ::close(fd);
      return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    });
  };
  auto big = raw(std::string(MAX_MESSAGE + 1000, 'x') + '\0');
  pump_until([&] { return big.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  EXPECT_EQ(big.get(), "");
  auto unterminated = raw("no terminator");
  pump_until([&] { return unterminated.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  EXPECT_EQ(unterminated.get(), "");
  auto exact = raw(std::string(MAX_MESSAGE - 1, 'y') + '\0');
  pump_until([&] { return exact.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  EXPECT_EQ(exact.get(), "ok");
  ASSERT_EQ(rig.received.size(), 1u);
  EXPECT_EQ(rig.received[0], std::vector<std::string>{std::string(MAX_MESSAGE - 1, 'y')});

  // The listener still answers afterwards.
  EXPECT_TRUE(rig.hand({"after"}));
}

TEST(InstanceSocket, PeersOfAnotherUserAreRefused) {
  if (::getuid() != 0) GTEST_SKIP() << "changing user needs root";
  Rig rig;
  rig.listen();
  // The folders are closed to others; open them so the other user can reach the socket at all.
  for (auto p = rig.dir.path(); p != testsupport::temp_root().parent_path(); p = p.parent_path())
    ASSERT_EQ(::chmod(p.c_str(), 0755), 0) << p;
  ASSERT_EQ(::chmod((rig.dir / "vantu-radio").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(rig.path.c_str(), 0666), 0);
  std::atomic<int> status{-1};
  pid_t child = ::fork();
  if (child == 0) {
    if (::setuid(65534) != 0) _exit(3);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, rig.path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(4);
    ::send(fd, "stranger\0", 9, MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char buf[8];
    _exit(::recv(fd, buf, sizeof buf, 0) > 0 ? 1 : 0);  // no answer for a stranger
  }
  ASSERT_GT(child, 0);
  auto waited = std::async(std::launch::async, [&] {
    int s = 0;
    ::waitpid(child, &s, 0);
    status = WIFEXITED(s) ? WEXITSTATUS(s) : -2;
  });
  pump_until([&] { return status != -1; });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(rig.received.empty());
}

}  // namespace
