// The tools' reads and writes against what a plain read or write gives up on: a signal that cuts
// a blocked call short, a pipe that moves a little at a time, a file that ends early.
#include "base/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace iop_db_tool {
namespace {

void ignore_signal(int) {}

// A handler without SA_RESTART, so that a signal makes a blocked read or write fail with EINTR.
class InterruptedIo : public ::testing::Test {
 protected:
  void SetUp() override {
    struct sigaction action = {};
    action.sa_handler = ignore_signal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &old_), 0);
    ASSERT_EQ(pipe2(fds_, O_CLOEXEC), 0);
  }
  void TearDown() override { sigaction(SIGUSR1, &old_, nullptr); }

  // Interrupts `thread` a few times while it is blocked, then gives it `then`.
  static void interrupt(pthread_t thread, const std::function<void()>& then) {
    for (int i = 0; i < 3; ++i) {
      usleep(20000);
      pthread_kill(thread, SIGUSR1);
    }
    then();
  }

  struct sigaction old_ = {};
  int fds_[2] = {-1, -1};
};

TEST_F(InterruptedIo, ReadGoesOnUntilTheLengthOrTheEnd) {
  Descriptor in(fds_[0]);
  Descriptor out(fds_[1]);
  const pthread_t reader = pthread_self();
  std::thread writer([&] {
    interrupt(reader, [&] {
      std::string problem;
      EXPECT_TRUE(write_fully(out.get(), "abc", &problem));
    });
    interrupt(reader, [&] {
      std::string problem;
      EXPECT_TRUE(write_fully(out.get(), "defg", &problem));
      out.reset();
    });
  });
  char block[16];
  size_t got = 0;
  std::string problem;
  const bool read = read_fully(in.get(), block, sizeof block, &got, &problem);
  writer.join();
  ASSERT_TRUE(read) << problem;
  EXPECT_EQ(std::string(block, got), "abcdefg");
}

TEST_F(InterruptedIo, WriteGoesOnThroughAFullPipe) {
  Descriptor in(fds_[0]);
  Descriptor out(fds_[1]);
  const std::string bytes(1 << 20, 'x');  // far more than a pipe holds
  const pthread_t writer = pthread_self();
  std::string read_back;
  std::thread reader([&] {
    interrupt(writer, [&] {
      char block[4096];
      size_t got = sizeof block;
      std::string problem;
      while (got == sizeof block && read_fully(in.get(), block, sizeof block, &got, &problem))
        read_back.append(block, got);
    });
  });
  std::string problem;
  EXPECT_TRUE(write_fully(out.get(), bytes, &problem)) << problem;
  out.reset();
  reader.join();
  EXPECT_EQ(read_back, bytes);
}

TEST(FileIo, ReadAtFailsWhereTheFileEndsEarlyAndKeepsTheSystemsWords) {
  char name[] = "/tmp/iop-db-file-io.XXXXXX";
  Descriptor file(mkstemp(name));
  ASSERT_TRUE(file.is_open());
  unlink(name);
  std::string problem;
  ASSERT_TRUE(write_fully(file.get(), "0123456789", &problem));
  char block[8];
  ASSERT_TRUE(read_fully_at(file.get(), 2, block, 8, &problem));
  EXPECT_EQ(std::string(block, 8), "23456789");
  EXPECT_FALSE(read_fully_at(file.get(), 4, block, 8, &problem));
  EXPECT_EQ(problem, strerror(EIO));
  EXPECT_FALSE(write_fully(-1, "x", &problem));
  EXPECT_EQ(problem, strerror(EBADF));
}

TEST(FileIo, ADescriptorClosesOnceWhereverItEnds) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  {
    Descriptor first(fds[0]);
    Descriptor second(std::move(first));
    EXPECT_FALSE(first.is_open());
    EXPECT_EQ(fcntl(fds[0], F_GETFD), FD_CLOEXEC);  // the move did not close it
  }
  EXPECT_EQ(fcntl(fds[0], F_GETFD), -1);  // the scope's end did
  Descriptor written(fds[1]);
  std::string problem;
  EXPECT_TRUE(written.close(&problem));
  EXPECT_FALSE(written.is_open());
  EXPECT_TRUE(written.close(&problem));  // nothing held: nothing to close
}

}  // namespace
}  // namespace iop_db_tool
