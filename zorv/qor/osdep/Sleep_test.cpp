#include "zorv/qor/osdep/Sleep.h"

#include <pthread.h>
#include <signal.h>
#include <sys/time.h>

#include <chrono>

#include <gtest/gtest.h>

namespace zorv::qor::osdep {
namespace {

using Clock = std::chrono::steady_clock;

long ElapsedMs(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

void IgnoreAlarm(int) {}

TEST(SleepMilliseconds, SleepsAtLeastTheRequestedTime) {
  for (uint32_t ms : {0u, 1u, 120u, 1005u}) {
    SCOPED_TRACE(ms);
    const auto start = Clock::now();
    SleepMilliseconds(ms);
    EXPECT_GE(ElapsedMs(start), static_cast<long>(ms));
  }
}

TEST(SleepMilliseconds, ASignalDoesNotShortenTheSleep) {
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = IgnoreAlarm;  // no SA_RESTART: the sleep sees EINTR
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
  itimerval timer{};
  timer.it_value.tv_usec = 50000;
  timer.it_interval.tv_usec = 50000;  // several interruptions
  ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);

  const auto start = Clock::now();
  SleepMilliseconds(300);
  const long elapsed = ElapsedMs(start);

  // An alarm raised before the timer stops is taken here, so none can reach
  // the default action once the old handler is back.
  sigset_t alarm;
  sigset_t mask;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &alarm, &mask), 0);
  itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  int taken = 0;
  if (sigismember(&pending, SIGALRM) == 1) sigwait(&alarm, &taken);
  sigaction(SIGALRM, &previous, nullptr);
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  EXPECT_GE(elapsed, 300);
}

}  // namespace
}  // namespace zorv::qor::osdep
