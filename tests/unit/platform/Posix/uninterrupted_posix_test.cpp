// A call that a signal interrupts is made again; any other failure is
// returned as it came.
#include "platform/Posix/uninterrupted_posix.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace karsvren {
namespace {

std::atomic<int> handled{0};
void CountSignal(int) { ++handled; }

// A pipe that nobody writes to until a reader blocked on it has been hit
// by signals whose handler does not restart calls.
class InterruptedRead : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(ends_), 0);
    struct sigaction action {};
    action.sa_handler = CountSignal;
    action.sa_flags = 0;  // no SA_RESTART: a blocked read ends with EINTR
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous_), 0);
    handled = 0;
  }
  void TearDown() override {
    sigaction(SIGUSR1, &previous_, nullptr);
    close(ends_[0]);
    close(ends_[1]);
  }

  // Signals the reader every 10 ms until `done`; writes a byte after
  // `beforeWrite` signals have been handled, when that is not 0, and in any
  // case after three seconds, so that a read that no signal ends still
  // ends.
  std::thread Signaller(pthread_t reader, int beforeWrite) {
    return std::thread([this, reader, beforeWrite] {
      bool written = false;
      for (int sent = 0; !done_; ++sent) {
        pthread_kill(reader, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const bool due = (beforeWrite != 0 && handled >= beforeWrite) || sent >= 300;
        if (due && !written) written = write(ends_[1], "x", 1) == 1;
      }
    });
  }

  int ends_[2] = {-1, -1};
  struct sigaction previous_ {};
  std::atomic<bool> done_{false};
};

TEST_F(InterruptedRead, ABareReadEndsWithEintrAndAnUninterruptedOneGetsTheByte) {
  if (std::getenv("KARSVREN_TESTS_UNDER_EMULATOR") != nullptr) {
    GTEST_SKIP() << "qemu-user hangs a thread blocked in a read that another thread signals";
  }
  // The control: without Uninterrupted the signal ends the read.
  char byte = 0;
  std::thread bare = Signaller(pthread_self(), 0);
  const ssize_t got = read(ends_[0], &byte, 1);
  const int error = errno;
  done_ = true;
  bare.join();
  EXPECT_EQ(got, -1);
  EXPECT_EQ(error, EINTR);

  done_ = false;
  handled = 0;
  int calls = 0;
  std::thread signaller = Signaller(pthread_self(), 3);
  const ssize_t result = Uninterrupted([&] {
    ++calls;
    return read(ends_[0], &byte, 1);
  });
  done_ = true;
  signaller.join();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(byte, 'x');
  EXPECT_GE(handled, 3);
  EXPECT_GT(calls, 1) << "the read was never interrupted";
}

TEST(Uninterrupted, AnyOtherFailureIsReturnedAtOnce) {
  int calls = 0;
  char byte = 0;
  const ssize_t got = Uninterrupted([&] {
    ++calls;
    return read(-1, &byte, 1);
  });
  EXPECT_EQ(got, -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace karsvren
