// CRC-16 (forward and reflected), CRC-30 and CRC-32 routines and their tables.
//
// The forward CRC-16 step runs eight bytes per round over eight tables
// (slicing): the register only reaches the first two bytes of a round, so the
// other six bytes are looked up independently and the round costs eight
// table loads but no dependency chain between them. The result is bit for bit
// that of the byte-at-a-time loop.
#include "store/crc.h"

#include <array>
#include <cstring>

namespace {

constexpr uint16_t kCrc16Poly = 0x1021;
// Bit-reversed form of 0x1021, used by the least-significant-bit-first routines.
constexpr uint16_t kCrc16ReflectedPoly = 0x8408;
constexpr uint32_t kCrc30Poly = 0x2030B9C7;
// Keeps the 30 low bits of the CRC-30 register.
constexpr uint32_t kCrc30Mask = 0x3FFFFFFF;
constexpr uint32_t kCrc32Poly = 0x04C11DB7;

// Register after feeding byte i, most significant bit first, into a zero register. For i=1 the
// register starts as 0x0100 and reaches 0x8000 after seven shifts; the eighth shift gives 0x1021.
constexpr uint16_t Crc16Entry(unsigned i) {
  uint16_t reg = static_cast<uint16_t>(i << 8);
  for (int bit = 0; bit < 8; ++bit)
    reg = (reg & 0x8000) ? static_cast<uint16_t>((reg << 1) ^ kCrc16Poly) : static_cast<uint16_t>(reg << 1);
  return reg;
}

// Mirror of Crc16Entry, shifting right. For i=128 the register reaches 1 after seven shifts, and
// the eighth gives 0x8408.
constexpr uint16_t Crc16ReflectedEntry(unsigned i) {
  uint16_t reg = static_cast<uint16_t>(i);
  for (int bit = 0; bit < 8; ++bit)
    reg = (reg & 1) ? static_cast<uint16_t>((reg >> 1) ^ kCrc16ReflectedPoly) : static_cast<uint16_t>(reg >> 1);
  return reg;
}

constexpr uint32_t Crc30Entry(unsigned i) {
  uint32_t reg = static_cast<uint32_t>(i) << 22;
  // The byte starts at bits 29..22, so bit 29 acts as the top. Bits pushed above it never reach
  // the tested bit, and the final mask drops them.
  for (int bit = 0; bit < 8; ++bit) reg = (reg & (1u << 29)) ? (reg << 1) ^ kCrc30Poly : reg << 1;
  return reg & kCrc30Mask;
}

constexpr uint32_t Crc32Entry(unsigned i) {
  uint32_t reg = static_cast<uint32_t>(i) << 24;
  // Same construction over 32 bits, with the byte in the top eight bits.
  for (int bit = 0; bit < 8; ++bit) reg = (reg & 0x80000000u) ? (reg << 1) ^ kCrc32Poly : reg << 1;
  return reg;
}

// slice[k][i]: the register after byte i followed by k zero bytes.
using Crc16Slices = std::array<std::array<uint16_t, 256>, 8>;
constexpr Crc16Slices MakeCrc16Slices() {
  Crc16Slices s{};
  for (unsigned i = 0; i < 256; ++i) s[0][i] = Crc16Entry(i);
  // Each slice past s[0] advances s[k-1][i] by one zero byte. It shifts the register left eight
  // bits and folds the old high byte back through s[0].
  for (unsigned k = 1; k < 8; ++k)
    for (unsigned i = 0; i < 256; ++i)
      s[k][i] = static_cast<uint16_t>((s[k - 1][i] << 8) ^ s[0][s[k - 1][i] >> 8]);
  return s;
}
// Built at compile time; slice 0 holds the same values as the public crc16_table.
constexpr Crc16Slices kCrc16Slices = MakeCrc16Slices();

inline uint16_t Crc16Byte(uint16_t reg, uint8_t byte) {
  // One forward step: the register's high byte combined with the input byte picks the entry, and
  // the low byte moves up.
  return static_cast<uint16_t>(kCrc16Slices[0][((reg >> 8) ^ byte) & 0xFF] ^ (reg << 8));
}

inline uint16_t Crc16Register(uint16_t reg, const uint8_t *buf, size_t len) {
  const auto &t = kCrc16Slices;
  // buf[0] meets the register's high byte and still has seven bytes to travel, hence t[7]. buf[1]
  // meets the low byte, hence t[6]. Bytes 2..7 meet no register bits and index t[5]..t[0]
  // directly. The 0 to 7 bytes left after the rounds go one at a time.
  while (len >= 8) {
    reg = static_cast<uint16_t>(t[7][((reg >> 8) ^ buf[0]) & 0xFF] ^ t[6][(reg ^ buf[1]) & 0xFF] ^
                                t[5][buf[2]] ^ t[4][buf[3]] ^ t[3][buf[4]] ^ t[2][buf[5]] ^
                                t[1][buf[6]] ^ t[0][buf[7]]);
    buf += 8;
    len -= 8;
  }
  while (len-- > 0) reg = Crc16Byte(reg, *buf++);
  return reg;
}

}  // namespace

// These macros spell out f(0) through f(255), so the four C tables below are filled from the
// constexpr generators.
#define QIRO_E4(f, i) f(i), f(i + 1), f(i + 2), f(i + 3)
#define QIRO_E16(f, i) QIRO_E4(f, i), QIRO_E4(f, i + 4), QIRO_E4(f, i + 8), QIRO_E4(f, i + 12)
#define QIRO_E64(f, i) QIRO_E16(f, i), QIRO_E16(f, i + 16), QIRO_E16(f, i + 32), QIRO_E16(f, i + 48)
#define QIRO_E256(f) QIRO_E64(f, 0), QIRO_E64(f, 64), QIRO_E64(f, 128), QIRO_E64(f, 192)

extern "C" {

const uint16_t crc16_table[256] = {QIRO_E256(Crc16Entry)};
const uint16_t crc_16_l_table[256] = {QIRO_E256(Crc16ReflectedEntry)};
const uint32_t crc30_table[256] = {QIRO_E256(Crc30Entry)};
const uint32_t crc32_table[256] = {QIRO_E256(Crc32Entry)};

uint16_t crc_16_calc(const uint8_t *buf, uint16_t len_bits) {
  uint16_t reg = 0xFFFF;
  // Whole bytes go through the table; what stays below 8 in len_bits is the partial byte.
  for (; len_bits >= 8; len_bits = static_cast<uint16_t>(len_bits - 8))
    reg = static_cast<uint16_t>(crc16_table[((reg >> 8) ^ *buf++) & 0xFF] ^ (reg << 8));
  if (len_bits > 0) {
    // Leftover bits come from the most significant end of the next byte. With 12 bits, only the
    // high nibble of the second byte counts.
    uint8_t data = *buf;
    for (unsigned i = 0; i < len_bits; ++i, data = static_cast<uint8_t>(data << 1))
      reg = (((reg >> 15) ^ (data >> 7)) & 1) ? static_cast<uint16_t>((reg << 1) ^ kCrc16Poly)
                                              : static_cast<uint16_t>(reg << 1);
  }
  // With the 0xFFFF preset and the final inversion, a zero length yields 0.
  return static_cast<uint16_t>(~reg);
}

uint16_t crc_16_step(uint16_t seed, const uint8_t *buf, uint16_t len_bytes) {
  // The length is 16 bits here, so one call covers at most 65535 bytes; crc_16_step_block takes
  // any length.
  return crc_16_step_block(seed, buf, len_bytes);
}

uint16_t crc_16_step_block(uint16_t seed, const uint8_t *buf, size_t len_bytes) {
  // Inverting the seed restores the previous register. Seed 0 therefore matches the 0xFFFF preset
  // of crc_16_calc, and results chain from call to call.
  if (len_bytes == 0) return seed;
  return static_cast<uint16_t>(~Crc16Register(static_cast<uint16_t>(~seed), buf, len_bytes));
}

uint16_t crc_16_l_calc(const uint8_t *buf, uint16_t len_bits) {
  uint16_t reg = 0xFFFF;
  for (; len_bits >= 8; len_bits = static_cast<uint16_t>(len_bits - 8))
    reg = static_cast<uint16_t>(crc_16_l_table[(reg ^ *buf++) & 0xFF] ^ (reg >> 8));
  if (len_bits > 0) {
    // Reflected order: leftover bits come from the least significant end of the next byte.
    uint8_t data = *buf;
    for (unsigned i = 0; i < len_bits; ++i, data = static_cast<uint8_t>(data >> 1))
      reg = ((reg ^ data) & 1) ? static_cast<uint16_t>((reg >> 1) ^ kCrc16ReflectedPoly)
                               : static_cast<uint16_t>(reg >> 1);
  }
  return static_cast<uint16_t>(~reg);
}

uint16_t crc_16_l_step(uint16_t seed, const uint8_t *buf, uint32_t len_bytes) {
  // Same seed convention as crc_16_step, but the byte count is 32 bits.
  uint16_t reg = static_cast<uint16_t>(~seed);
  while (len_bytes-- > 0)
    reg = static_cast<uint16_t>(crc_16_l_table[(reg ^ *buf++) & 0xFF] ^ (reg >> 8));
  return static_cast<uint16_t>(~reg);
}

uint32_t crc_30_step(uint32_t seed, const uint8_t *buf, uint16_t len_bits) {
  // The seed is inverted within 30 bits, so seed 0 gives the all-ones preset and results chain.
  uint32_t reg = ~seed & kCrc30Mask;
  // The & 0xFF keeps bits 22..29 in the index; bits that climbed above bit 29 are ignored here and
  // masked off at the end.
  for (; len_bits >= 8; len_bits = static_cast<uint16_t>(len_bits - 8))
    reg = crc30_table[((reg >> 22) ^ *buf++) & 0xFF] ^ (reg << 8);
  if (len_bits > 0) {
    uint8_t data = *buf;
    for (unsigned i = 0; i < len_bits; ++i, data = static_cast<uint8_t>(data << 1))
      reg = (((reg >> 29) ^ (data >> 7)) & 1) ? (reg << 1) ^ kCrc30Poly : reg << 1;
  }
  return ~reg & kCrc30Mask;
}

uint32_t crc_30_calc(const uint8_t *buf, uint16_t len_bits) {
  // Seed 0 means the all-ones 30-bit preset.
  return crc_30_step(0, buf, len_bits);
}

uint32_t crc_32_calc(const uint8_t *buf, uint16_t len_bits, uint32_t seed) {
  // No preset and no inversion: the seed is the register as given, and the register is returned as
  // is. Callers start with 0xFFFFFFFF and continue by passing the previous result.
  uint32_t reg = seed;
  for (; len_bits >= 8; len_bits = static_cast<uint16_t>(len_bits - 8))
    reg = crc32_table[((reg >> 24) ^ *buf++) & 0xFF] ^ (reg << 8);
  if (len_bits > 0) {
    uint8_t data = *buf;
    for (unsigned i = 0; i < len_bits; ++i, data = static_cast<uint8_t>(data << 1))
      reg = (((reg >> 31) ^ (data >> 7)) & 1) ? (reg << 1) ^ kCrc32Poly : reg << 1;
  }
  return reg;
}

uint32_t crc_32_step_block(uint32_t seed, const uint8_t *buf, size_t len_bytes) {
  // Unlike crc_32_calc, this inverts the seed on the way in and out, so the first block takes seed
  // 0.
  uint32_t reg = ~seed;
  while (len_bytes-- > 0) reg = crc32_table[((reg >> 24) ^ *buf++) & 0xFF] ^ (reg << 8);
  return ~reg;
}

}  // extern "C"
