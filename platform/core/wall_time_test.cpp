#include "qiro/wall_time.h"

#include <gtest/gtest.h>

#include <chrono>

// Whatever the width of time_t: the clock reads now, times before 2038
// convert, and times after it convert exactly where the C library says it
// can (never into a wrong year).
TEST(WallTime, ReadsNowAndConvertsWhatTheCLibraryCan) {
  const int64_t now = qiro::wall_seconds_now();
  const int64_t system = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_LE(now, system);
  EXPECT_GE(now, system - 5);

  struct Case {
    int64_t seconds;  // noon UTC on July 1st of the year
    int year;
  };
  for (const Case c : {Case{993988800, 2001}, Case{2193134400, 2039}, Case{4118126400, 2100}}) {
    struct tm local {};
    const bool converted = qiro::local_time(c.seconds, &local);
    if (c.seconds <= INT32_MAX || qiro::kLocalTimePast2038) {
      ASSERT_TRUE(converted) << c.year;
      EXPECT_EQ(local.tm_year + 1900, c.year);
      EXPECT_EQ(local.tm_mon, 6);
    } else {
      EXPECT_FALSE(converted) << c.year;
    }
  }
#if !QIRO_BIONIC_TIME64
  EXPECT_EQ(qiro::kLocalTimePast2038, sizeof(time_t) >= 8);  // other C libraries: only a 64-bit time_t
#endif
}
