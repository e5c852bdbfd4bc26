/*
 * Runs writeAll and readFully on a pipe while a timer keeps interrupting the main thread. A second
 * thread, shielded from the signal, works the other end, and the bytes that arrive are compared
 * with those sent.
 */
#include "services/posix_io.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <string>
#include <thread>

namespace {

std::atomic<int> interruptions{0};
void countInterruption(int) { ++interruptions; }

// Interrupts the calling thread's blocking system calls with SIGALRM every
// 100 microseconds, without SA_RESTART, so that they return EINTR or a
// short count; threads started meanwhile block the signal.
class Interrupted : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler must stand before the timer starts, as SIGALRM by default ends the process.
    struct sigaction action {};
    action.sa_handler = countInterruption;
    ASSERT_EQ(::sigaction(SIGALRM, &action, &previous), 0);
    interruptions = 0;
    itimerval every{{0, 100}, {0, 100}};
    ASSERT_EQ(::setitimer(ITIMER_REAL, &every, nullptr), 0);
    ASSERT_EQ(::pipe(ends), 0);
    ::signal(SIGPIPE, SIG_IGN);  // a failing side ends the other with EPIPE
  }
  void TearDown() override {
    // The timer is stopped before the old handler returns, for the same reason.
    itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &previous, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    closeEnd(0);
    closeEnd(1);
  }
  void closeEnd(int end) {
    if (ends[end] >= 0) ::close(ends[end]);
    // The -1 lets TearDown call this again for an end that a test has closed.
    ends[end] = -1;
  }
  // Runs `work` on a thread that SIGALRM never reaches.
  static std::thread sheltered(std::function<void()> work) {
    sigset_t alarm, old;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    // A new thread inherits the signal mask, so the signal is blocked before the thread starts and
    // the caller's mask is put back after.
    pthread_sigmask(SIG_BLOCK, &alarm, &old);
    std::thread thread(std::move(work));
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return thread;
  }
  struct sigaction previous {};
  int ends[2];
  const std::string bytes = [] {
    // 2 MiB is far more than a pipe usually holds, so the transfer has to wait and can be
    // interrupted.
    std::string s(1 << 21, '\0');
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 31 / 7);
    return s;
  }();
};

TEST_F(Interrupted, WriteAllRetriesAndContinuesUntilEveryByteIsWritten) {
  std::string received;
  std::thread reader = sheltered([&] {
    char chunk[509];
    ssize_t n;
    while ((n = ::read(ends[0], chunk, sizeof chunk)) > 0) received.append(chunk, static_cast<std::size_t>(n));
  });
  EXPECT_EQ(writeAll(ends[1], bytes.data(), bytes.size()), 0);
  // Ends the reader's loop; with the writing end open, join would wait forever.
  closeEnd(1);
  reader.join();
  // Without an interruption the test would prove nothing about retries.
  EXPECT_GT(interruptions, 0);
  EXPECT_TRUE(received == bytes);
}

TEST_F(Interrupted, ReadFullyRetriesAndReadsUntilTheCountOrTheEnd) {
  std::thread writer = sheltered([&] {
    for (std::size_t at = 0; at < bytes.size(); at += 4093) {
      std::size_t n = std::min<std::size_t>(4093, bytes.size() - at);
      if (::write(ends[1], bytes.data() + at, n) != static_cast<ssize_t>(n)) return;
    }
    closeEnd(1);
  });
  // Ten bytes more than will come, so the reading must stop at the end of the pipe and not at the
  // count.
  std::string got(bytes.size() + 10, '\0');
  std::size_t count = 0;
  EXPECT_EQ(readFully(ends[0], got.data(), got.size(), &count), 0);
  closeEnd(0);
  writer.join();
  EXPECT_GT(interruptions, 0);
  got.resize(count);
  EXPECT_TRUE(got == bytes);
}

}  // namespace
