// The turning-page frame against memcpy of the page: transform of a
// 1080 x 1920 page with the fold at 640, as the widget draws it, and a
// memcpy of the page's bytes between the same arrays, in alternated rounds
// of one run. Prints the fastest and the median of each and their ratios.
// Processor time of this thread: on a shared machine, elapsed time would
// measure the other work as much as ours.
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "page_pixels.h"

namespace {

double thread_seconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Called through a volatile pointer: the copy is never dropped or merged.
void *(*volatile copy_bytes)(void *, const void *, size_t) = std::memcpy;

}  // namespace

int main(int argc, char **argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 51;
  constexpr int32_t kWidth = 1080, kHeight = 1920, kPage = kWidth * kHeight;
  std::vector<int32_t> pages(2 * static_cast<size_t>(kPage));  // the page under the fold, then the page itself
  std::vector<int32_t> frame(kPage);
  std::mt19937 gen(2);
  for (int32_t &p : pages) p = static_cast<int32_t>(gen());
  const pagecurl::Pixels src{pages.data(), static_cast<int64_t>(pages.size())};
  const pagecurl::Pixels dst{frame.data(), kPage};
  const int32_t extent = kHeight / 3;
  const pagecurl::Frame f{extent, extent / 2, kWidth, kHeight, 0, kPage, 2};

  std::vector<double> copy_times, transform_times;
  volatile int32_t sink = 0;
  for (int r = 0; r <= rounds; ++r) {  // round 0 warms the caches and is not counted
    double t0 = thread_seconds();
    copy_bytes(frame.data(), pages.data() + kPage, kPage * sizeof(int32_t));
    const double copy = thread_seconds() - t0;
    sink = sink + frame[static_cast<size_t>(r) % kPage];
    t0 = thread_seconds();
    sink = sink + pagecurl::transform(src, dst, f);
    const double transform = thread_seconds() - t0;
    if (r > 0) {
      copy_times.push_back(copy);
      transform_times.push_back(transform);
    }
  }
  const double copy_best = *std::min_element(copy_times.begin(), copy_times.end());
  const double transform_best = *std::min_element(transform_times.begin(), transform_times.end());
  std::printf("transform %dx%d, fold %d, %d alternated rounds (thread processor time)\n", kWidth, kHeight, extent,
              rounds);
  std::printf("  memcpy of the page (%d bytes): fastest %.3f ms, median %.3f ms\n",
              static_cast<int>(kPage * sizeof(int32_t)), copy_best * 1e3, median(copy_times) * 1e3);
  std::printf("  transform:                       fastest %.3f ms, median %.3f ms\n", transform_best * 1e3,
              median(transform_times) * 1e3);
  std::printf("  ratio transform / memcpy: fastest %.2f, median %.2f  (target <= 4.0)\n", transform_best / copy_best,
              median(transform_times) / median(copy_times));
  return 0;
}
