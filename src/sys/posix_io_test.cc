#include "sys/posix_io.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "fdi_builder.h"  // patternBytes
#include "scratch_folder.h"

namespace {

std::atomic<int> interruptions{0};
void countInterruption(int) { ++interruptions; }

// Interrupts the calling thread's blocking system calls with SIGALRM every
// 100 microseconds, without SA_RESTART, so that they return EINTR or a
// short count; threads started meanwhile block the signal.
class Interrupted : public ::testing::Test {
 protected:
  void SetUp() override {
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
    itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &previous, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    closeEnd(0);
    closeEnd(1);
  }
  void closeEnd(int end) {
    if (ends[end] >= 0) ::close(ends[end]);
    ends[end] = -1;
  }
  // Runs `work` on a thread that SIGALRM never reaches.
  static std::thread sheltered(std::function<void()> work) {
    sigset_t alarm, old;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, &old);
    std::thread thread(std::move(work));
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return thread;
  }
  // Reads the pipe to its end into `received` on a sheltered thread, after
  // waiting `delay` first.
  std::thread drain(std::string& received, std::chrono::milliseconds delay = {}) {
    return sheltered([this, &received, delay] {
      std::this_thread::sleep_for(delay);
      char chunk[509];
      ssize_t n;
      while ((n = ::read(ends[0], chunk, sizeof chunk)) > 0) received.append(chunk, static_cast<std::size_t>(n));
    });
  }
  struct sigaction previous {};
  int ends[2];
  const std::string bytes = [] {
    std::string s(1 << 21, '\0');
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 31 / 7);
    return s;
  }();
};

TEST_F(Interrupted, WriteAllRetriesAndContinuesUntilEveryByteIsWritten) {
  std::string received;
  std::thread reader = drain(received);
  EXPECT_EQ(writeAll(ends[1], bytes.data(), bytes.size()), 0);
  closeEnd(1);
  reader.join();
  EXPECT_GT(interruptions, 0);
  EXPECT_TRUE(received == bytes);
}

TEST_F(Interrupted, WriteAllWaitsWhileANonBlockingPipeIsFull) {
  ASSERT_EQ(::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK), 0);
  std::string received;
  // Late, so that the writer finds the pipe full again and again.
  std::thread reader = drain(received, std::chrono::milliseconds(50));
  EXPECT_EQ(writeAll(ends[1], bytes.data(), bytes.size()), 0);
  closeEnd(1);
  reader.join();
  EXPECT_TRUE(received == bytes);
}

TEST(ReadFullyAt, ReadsAtThePositionUntilTheCountOrTheEnd) {
  ScratchFolder folder;
  std::string content = patternBytes(5000);
  writeFile(folder.path / "f", content);
  int fd = ::open((folder.path / "f").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::string got(3000, '\0');
  std::size_t count = 0;
  EXPECT_EQ(readFullyAt(fd, got.data(), got.size(), 4000, -1, &count), 0);
  EXPECT_EQ(got.substr(0, count), content.substr(4000));
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0);  // the offset is left alone
  EXPECT_EQ(readFullyAt(fd, got.data(), 1, 0, -1, &count), 0);
  EXPECT_EQ(count, 1u);
  // A file that no longer holds the size it had.
  EXPECT_EQ(readFullyAt(fd, got.data(), got.size(), 4000, 8000, &count), EIO);
  ::close(fd);
}

}  // namespace
