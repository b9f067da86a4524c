// Wall-clock time past January 2038 on every C library the components build
// with. What each one gives:
//  - a 64-bit time_t (64-bit targets; glibc on 32-bit ARM built with
//    _TIME_BITS=64): time() and localtime_r() reach past 2038 themselves;
//  - bionic on 32-bit ARM: time_t is 32 bits and there is no _TIME_BITS;
//    <time64.h> gives time64_t and localtime64_r(). Its time() wraps in
//    2038; read as unsigned it counts on until 2106;
//  - glibc on 32-bit ARM without _TIME_BITS=64, which stands for bionic's
//    ABI in the armhf-time32 build: time_t is 32 bits, time() fails past
//    2038 and nothing converts later times.
// Everything else in the components works with either width of time_t.
#pragma once

#include <stdint.h>
#include <time.h>

#if defined(__BIONIC__) && !defined(__LP64__)
#include <time64.h>
#define QIRO_BIONIC_TIME64 1
#else
#define QIRO_BIONIC_TIME64 0
#endif

namespace qiro {

// True where local_time converts times past January 2038.
constexpr bool kLocalTimePast2038 = sizeof(time_t) >= 8 || QIRO_BIONIC_TIME64;

// Seconds since 1970, or -1 when the C library cannot tell.
inline int64_t wall_seconds_now() {
  const time_t now = time(nullptr);
  if (now == static_cast<time_t>(-1)) return -1;
  if constexpr (sizeof(time_t) < 8) return static_cast<uint32_t>(now);  // a 32-bit count wraps in 2038
  return static_cast<int64_t>(now);
}

// The local time of t; false when the C library cannot convert it.
inline bool local_time(int64_t t, struct tm *out) {
#if QIRO_BIONIC_TIME64
  const time64_t t64 = t;
  return localtime64_r(&t64, out) != nullptr;
#else
  if (sizeof(time_t) < 8 && (t > INT32_MAX || t < INT32_MIN)) return false;
  const time_t narrow = static_cast<time_t>(t);
  return localtime_r(&narrow, out) != nullptr;
#endif
}

}  // namespace qiro
