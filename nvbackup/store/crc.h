/* Table-driven CRC routines of the NV store, in the style of the modem
 * platform: one-shot routines over a length in bits, step routines that
 * continue a running CRC over a length in bytes (crc_16_step, crc_16_l_step)
 * or bits (crc_30_step). The containers use crc_16_step. */
#ifndef NVBACKUP_STORE_CRC_H
#define NVBACKUP_STORE_CRC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern const uint16_t crc16_table[256];    /* 0x1021, most significant bit first */
extern const uint16_t crc_16_l_table[256]; /* 0x8408, least significant bit first */
extern const uint32_t crc30_table[256];    /* 0x2030B9C7 over 30 bits */
extern const uint32_t crc32_table[256];    /* 0x04C11DB7 */

uint16_t crc_16_calc(const uint8_t *buf, uint16_t len_bits);
uint16_t crc_16_step(uint16_t seed, const uint8_t *buf, uint16_t len_bytes);
uint16_t crc_16_l_calc(const uint8_t *buf, uint16_t len_bits);
uint16_t crc_16_l_step(uint16_t seed, const uint8_t *buf, uint32_t len_bytes);
uint32_t crc_30_calc(const uint8_t *buf, uint16_t len_bits);
uint32_t crc_30_step(uint32_t seed, const uint8_t *buf, uint16_t len_bits);
uint32_t crc_32_calc(const uint8_t *buf, uint16_t len_bits, uint32_t seed);

/* crc_16_step over a block of any length: the same value as feeding the
 * block through crc_16_step in pieces, each result seeding the next. */
uint16_t crc_16_step_block(uint16_t seed, const uint8_t *buf, size_t len_bytes);

/* CRC-32 (0x04C11DB7, most significant bit first, register preset to all
 * ones and inverted at the end) over a block of any length, continuing the
 * value `seed` of the bytes before it (0 for the first block). */
uint32_t crc_32_step_block(uint32_t seed, const uint8_t *buf, size_t len_bytes);

#ifdef __cplusplus
}
#endif

#endif
