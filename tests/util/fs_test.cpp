// Opening and reading files the user named: regular files only, never blocking, capped.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "support/support.h"
#include "util/fs.h"

namespace {

TEST(RegularFile, ReadsWholeFilesUpToTheCap) {
  testsupport::TempDir dir;
  const std::string path = (dir / "a.eqf").string();
  testsupport::write_file(path, "12345");
  // The cap is inclusive: five bytes pass under a cap of 5. Under a cap of 4 the same file gives
  // an error, not its first four bytes.
  EXPECT_EQ(util::read_regular_file(path, 5).value(), "12345");
  auto over = util::read_regular_file(path, 4);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "larger than 4 bytes");
  testsupport::write_file(dir / "empty", "");
  // An empty file under a cap of 0 is a success holding an empty string, so callers can tell it
  // from a failure.
  EXPECT_EQ(util::read_regular_file((dir / "empty").string(), 0).value(), "");

  // Links are followed to the file.
  ASSERT_EQ(::symlink(path.c_str(), (dir / "link").c_str()), 0);
  EXPECT_EQ(util::read_regular_file((dir / "link").string(), 100).value(), "12345");
}

TEST(RegularFile, RefusesWhatIsNoRegularFileWithoutBlocking) {
  testsupport::TempDir dir;
  const std::string fifo = (dir / "pipe.eqf").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string sock = (dir / "sock").string();
  // Binding the socket below creates its file at the path, which gives the test a fourth kind of
  // non-regular file besides the pipe, the device and the folder.
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  // Each case pins the exact error text. The last path is built with its length, 3, because a
  // plain C string would end at the NUL and name "a" instead.
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {fifo, "not a regular file"},  // a pipe with no writer would block a plain open
      {"/dev/null", "not a regular file"},
      {dir.path().string(), "Is a directory (os error 21)"},
      {(dir / "missing").string(), "No such file or directory (os error 2)"},
      {std::string("a\0b", 3), "Invalid argument (os error 22)"},
  };
  for (const auto& c : cases) {
    // Run on a thread of its own, so a blocking open fails the test instead of hanging it.
    std::packaged_task<util::Result<std::string>()> task([path = c.path] { return util::read_regular_file(path, 1000); });
    auto answer = task.get_future();
    // The thread is detached and the task owns a copy of its path, so a stuck open can outlive
    // this turn of the loop. A packaged_task's future does not wait when destroyed, so the
    // assertion below can really leave the test.
    std::thread(std::move(task)).detach();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.path;
    auto got = answer.get();
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error(), c.error) << c.path;
  }
  // The socket goes through the opener directly, and only the refusal is checked, not its text.
  auto on_socket = util::open_regular_file(sock);
  EXPECT_FALSE(on_socket);
  ::close(s);
}

TEST(RegularFile, OpenedDescriptorBlocksAgainAndClosesWithItsOwner) {
  testsupport::TempDir dir;
  const std::string path = (dir / "f").string();
  testsupport::write_file(path, "x");
  // Kept outside the block so the descriptor's number can still be queried after its owner is
  // destroyed.
  int raw;
  {
    auto fd = util::open_regular_file(path);
    ASSERT_TRUE(fd);
    raw = fd->get();
    int flags = ::fcntl(raw, F_GETFL);
    // The descriptor handed out must have O_NONBLOCK cleared, whatever the opener needed to avoid
    // waiting on a pipe.
    EXPECT_EQ(flags & O_NONBLOCK, 0);
    // The access mode is a field of several bits, not a single flag, so it is masked out before
    // comparing.
    EXPECT_EQ(flags & O_ACCMODE, O_RDONLY);
    // Close-on-exec belongs to the descriptor, not the open file, so it is read with F_GETFD
    // instead of F_GETFL.
    EXPECT_NE(::fcntl(raw, F_GETFD) & FD_CLOEXEC, 0);
  }
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1);  // closed when the owner went
}

}  // namespace
