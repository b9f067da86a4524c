// The CRC routines against their published check values and against a plain
// bit-by-bit model, and the container residue.
#include "store/crc.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "store/nv_types.h"

namespace {

// ASCII "123456789", 72 bits, the input of the published check values.
const uint8_t kDigits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

// Byte-at-a-time forward CRC-16, the baseline the fast step must equal.
uint16_t PlainCrc16Step(uint16_t seed, const uint8_t *buf, size_t len) {
  // Same seed inversion as crc_16_step, but with one table lookup per byte and no slicing.
  uint16_t reg = static_cast<uint16_t>(~seed);
  for (size_t i = 0; i < len; ++i)
    reg = static_cast<uint16_t>(crc16_table[((reg >> 8) ^ buf[i]) & 0xFF] ^ (reg << 8));
  return static_cast<uint16_t>(~reg);
}

TEST(Crc, CheckValuesOfTheNineDigits) {
  // 72 bits are the nine digits.
  EXPECT_EQ(crc_16_calc(kDigits, 72), 0xD64E);
  EXPECT_EQ(crc_16_l_calc(kDigits, 72), 0x906E);
  EXPECT_EQ(crc_30_calc(kDigits, 72), 0x04C34ABFu);
  EXPECT_EQ(crc_32_calc(kDigits, 72, 0xFFFFFFFF), 0x0376E6E7u);
  // Whole-byte steps from seed 0 must equal the one-shot routines.
  EXPECT_EQ(crc_16_step(0, kDigits, 9), 0xD64E);
  EXPECT_EQ(crc_16_l_step(0, kDigits, 9), 0x906E);
  EXPECT_EQ(crc_30_step(0, kDigits, 72), 0x04C34ABFu);
}

TEST(Crc, TablesFollowFromThePolynomials) {
  // A single set input bit reproduces the polynomial: index 1 in the forward table, index 128 in
  // the reflected one.
  EXPECT_EQ(crc16_table[1], 0x1021);
  EXPECT_EQ(crc_16_l_table[128], 0x8408);
  EXPECT_EQ(crc32_table[1], 0x04C11DB7u);
  EXPECT_EQ(crc30_table[1], 0x2030B9C7u);
  // No CRC-30 entry may set bits 30 or 31.
  for (int i = 0; i < 256; ++i) EXPECT_EQ(crc30_table[i] >> 30, 0u);
}

TEST(Crc, ZeroLengths) {
  // A preset followed by an inversion over nothing gives 0, while crc_32_calc and the step routine
  // return their seed unchanged.
  EXPECT_EQ(crc_16_calc(kDigits, 0), 0x0000);
  EXPECT_EQ(crc_30_calc(kDigits, 0), 0u);
  EXPECT_EQ(crc_32_calc(kDigits, 0, 0x12345678), 0x12345678u);
  EXPECT_EQ(crc_16_step(0xBEEF, kDigits, 0), 0xBEEF);
}

TEST(Crc, TwelveBitLengthsTakeTheRightBitsOfTheSecondByte) {
  // Forward: the second byte's four most significant bits count, the rest not.
  const uint8_t a[] = {0x31, 0xA5};
  // `a` and `b` share the high nibble 0xA of the second byte, which is all a 12-bit length reads
  // of it; `c` has 0x5 there.
  const uint8_t b[] = {0x31, 0xAF};
  const uint8_t c[] = {0x31, 0x55};
  EXPECT_EQ(crc_16_calc(a, 12), crc_16_calc(b, 12));
  EXPECT_NE(crc_16_calc(a, 12), crc_16_calc(c, 12));
  // 12 bits must differ from 8 bits, so the four extra bits are really used.
  EXPECT_NE(crc_16_calc(a, 12), crc_16_calc(a, 8));
  // Reflected: the four least significant bits count.
  const uint8_t d[] = {0x31, 0xF5};
  const uint8_t e[] = {0x31, 0x05};
  // `d` and `e` share the low nibble 0x5 of the second byte; `f` has 0xA there.
  const uint8_t f[] = {0x31, 0x5A};
  EXPECT_EQ(crc_16_l_calc(d, 12), crc_16_l_calc(e, 12));
  EXPECT_NE(crc_16_l_calc(d, 12), crc_16_l_calc(f, 12));
  // Thirty- and thirty-two-bit routines follow the forward rule.
  EXPECT_EQ(crc_30_calc(a, 12), crc_30_calc(b, 12));
  EXPECT_EQ(crc_32_calc(a, 12, 0xFFFFFFFF), crc_32_calc(b, 12, 0xFFFFFFFF));
  EXPECT_NE(crc_32_calc(a, 12, 0xFFFFFFFF), crc_32_calc(c, 12, 0xFFFFFFFF));
}

TEST(Crc, StepRoutinesContinueARunningCrc) {
  // The nine digits split 4+5, with the first result seeding the second.
  EXPECT_EQ(crc_16_step(crc_16_step(0, kDigits, 4), kDigits + 4, 5), 0xD64E);
  EXPECT_EQ(crc_16_l_step(crc_16_l_step(0, kDigits, 4), kDigits + 4, 5), 0x906E);
  // crc_30_step counts bits: 32 bits, then 40.
  EXPECT_EQ(crc_30_step(crc_30_step(0, kDigits, 32), kDigits + 4, 40), 0x04C34ABFu);
  // crc_32_calc chains by passing its raw result as the seed.
  EXPECT_EQ(crc_32_calc(kDigits + 4, 40, crc_32_calc(kDigits, 32, 0xFFFFFFFF)), 0x0376E6E7u);
}

TEST(Crc, FastStepEqualsThePlainLoopAtEveryLengthAndAlignment) {
  std::mt19937 rng(7);
  std::vector<uint8_t> data(4096 + 16);
  for (auto &b : data) b = static_cast<uint8_t>(rng());
  // Offsets 0..7 move the start through every alignment. Lengths up to 79 cover several eight-byte
  // rounds plus every tail of 0 to 7 bytes, and the 16 spare bytes keep each read inside the
  // buffer.
  for (size_t offset = 0; offset < 8; ++offset)
    for (size_t len = 0; len < 80; ++len)
      ASSERT_EQ(crc_16_step(0x1234, data.data() + offset, static_cast<uint16_t>(len)),
                PlainCrc16Step(0x1234, data.data() + offset, len));
  // One long block through crc_16_step_block against the plain loop.
  EXPECT_EQ(crc_16_step_block(0, data.data(), 4096), PlainCrc16Step(0, data.data(), 4096));
}

TEST(Crc, ContainerResidue) {
  std::mt19937 rng(11);
  std::vector<uint8_t> block(3000);
  for (auto &b : block) b = static_cast<uint8_t>(rng());
  // Builds a container the way nv_partition_crc_gen does: the CRC of all but the last two bytes,
  // stored most significant byte first.
  const uint16_t crc = crc_16_step_block(0, block.data(), block.size() - 2);
  block[block.size() - 2] = static_cast<uint8_t>(crc >> 8);
  block[block.size() - 1] = static_cast<uint8_t>(crc & 0xFF);
  EXPECT_EQ(crc_16_step_block(0, block.data(), block.size()), PARTITION_CRC_OK);
  // A single flipped bit must break the residue.
  block[1234] ^= 0x01;
  EXPECT_NE(crc_16_step_block(0, block.data(), block.size()), PARTITION_CRC_OK);
}

}  // namespace
