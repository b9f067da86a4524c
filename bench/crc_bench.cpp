// CRC benchmark: the container CRC-16 step against a plain byte-at-a-time
// table loop, and a full-partition CRC check against only reading the
// partition. Prints ratios measured in one run.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "store/crc.h"
#include "store/partition_header.h"

namespace {

using Clock = std::chrono::steady_clock;

uint16_t PlainStep(uint16_t seed, const uint8_t *buf, size_t len) {
  uint16_t reg = static_cast<uint16_t>(~seed);
  for (size_t i = 0; i < len; ++i)
    reg = static_cast<uint16_t>(crc16_table[((reg >> 8) ^ buf[i]) & 0xFF] ^ (reg << 8));
  return static_cast<uint16_t>(~reg);
}

template <typename F>
double BestSeconds(int rounds, F &&f) {
  double best = 1e30;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = Clock::now();
    f();
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (s < best) best = s;
  }
  return best;
}

}  // namespace

int main() {
  // The check logs through the platform, which lives in a sysroot: give it a
  // scratch one unless the bench runs inside a handset.
  char root[] = "/tmp/qiro-crc-bench-root-XXXXXX";
  const bool own_root = getenv("QIRO_SYSROOT") == nullptr;
  if (own_root) {
    if (mkdtemp(root) == nullptr) {
      std::perror("crc_bench: scratch sysroot");
      return 1;
    }
    setenv("QIRO_SYSROOT", root, 1);
  }
  constexpr size_t kPartition = 3u << 20;
  std::vector<uint8_t> data(kPartition);
  std::mt19937 rng(1);
  for (auto &b : data) b = static_cast<uint8_t>(rng());

  volatile uint16_t sink = 0;
  const double plain = BestSeconds(15, [&] { sink = PlainStep(0, data.data(), data.size()); });
  const double fast = BestSeconds(15, [&] {
    uint16_t crc = 0;
    for (size_t off = 0; off < data.size(); off += 1024) crc = crc_16_step(crc, data.data() + off, 1024);
    sink = crc;
  });
  std::printf("crc_16_step over 3 MiB: %.2f ms, plain byte loop: %.2f ms, speed-up %.2fx\n",
              fast * 1e3, plain * 1e3, plain / fast);

  // A sealed container, so that the check passes as on a healthy partition.
  const uint16_t seal = crc_16_step_block(0, data.data(), data.size() - 2);
  data[data.size() - 2] = static_cast<uint8_t>(seal >> 8);
  data[data.size() - 1] = static_cast<uint8_t>(seal & 0xFF);
  char path[] = "/tmp/qiro-crc-bench-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0 || write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
    std::perror("crc_bench: scratch partition");
    return 1;
  }
  const double read_only = BestSeconds(15, [&] {
    uint8_t chunk[1024];
    lseek(fd, 0, SEEK_SET);
    while (read(fd, chunk, sizeof chunk) > 0) {
    }
  });
  const double check = BestSeconds(15, [&] { sink = static_cast<uint16_t>(nv_partition_crc_check(fd, kPartition)); });
  std::printf("nv_partition_crc_check over 3 MiB: %.2f ms, reading only: %.2f ms, ratio %.2f\n",
              check * 1e3, read_only * 1e3, check / read_only);
  close(fd);
  unlink(path);
  if (own_root) std::filesystem::remove_all(root);
  return 0;
}
