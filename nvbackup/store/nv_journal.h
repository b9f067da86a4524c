/* The rollback journal of a backup partition: the bytes that an update is
 * about to overwrite, saved before its first write so that an update cut
 * short by a crash can be undone, with a checksum of the bytes the update
 * writes in their place, so that a journal found later can be matched with
 * the partition it is about to be applied to. This file is the one
 * description of the journal file; the update seam (partition_update.h)
 * writes and replays it, nvbk-inspect prints it.
 *
 * One journal per partition, at "/persist/<label>-journal". The file is made
 * once and then overwritten in place by each update; an update that has
 * committed clears its first eight bytes. All integers little-endian:
 *
 *   offset  width      content
 *   0       8          magic "NVBKJRN2", or "NVBKJRNR" once a rollback from it has
 *                      begun (eight zero bytes: cleared, no update pending)
 *   8       32         partition label, NUL-padded ("QIRO_DYC_NVBK", ...)
 *   40      4          partition length in bytes when the journal was made
 *   44      4          range count n, 1 to NV_JOURNAL_MAX_RANGES
 *   48      12 x n     ranges: u32 offset, u32 length (at least 1), u32 CRC-32
 *                      (crc_32_step_block, seed 0) of the bytes the update writes there
 *   48+12n  sum(len)   the saved bytes of every range, in range order
 *   end-4   4          CRC-32 (crc_32_step_block, seed 0) of all bytes before it,
 *                      the magic counted as "NVBKJRN2"
 *
 * Earlier releases wrote the format "NVBKJRN1": the same but for 8-byte
 * ranges without the CRC of the new bytes, and at most 8 of them. Such a
 * journal is still read and rolled back.
 *
 * A journal is only trusted when its size is exactly what its ranges make,
 * every range lies inside the partition and the checksum matches; anything
 * else is a journal that was torn while it was being written, before the
 * partition was touched. */
#ifndef NVBACKUP_STORE_NV_JOURNAL_H
#define NVBACKUP_STORE_NV_JOURNAL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NV_JOURNAL_MAGIC "NVBKJRN2"
#define NV_JOURNAL_ROLLBACK_MAGIC "NVBKJRNR"
#define NV_JOURNAL_V1_MAGIC "NVBKJRN1"
#define NV_JOURNAL_MAGIC_LEN 8
#define NV_JOURNAL_LABEL_LEN 32
#define NV_JOURNAL_HEAD_SIZE 48
#define NV_JOURNAL_RANGE_SIZE 12
#define NV_JOURNAL_V1_RANGE_SIZE 8
#define NV_JOURNAL_CHECKSUM_SIZE 4
#define NV_JOURNAL_MAX_RANGES 64
#define NV_JOURNAL_V1_MAX_RANGES 8
/* The longest journal a reader accepts: every byte of a 4 GiB partition
 * cannot be saved, and no update saves more than its header, records and CRC. */
#define NV_JOURNAL_MAX_SAVED (64u * 1024u * 1024u)
#define NV_JOURNAL_SUFFIX "-journal"

typedef struct {
  uint32_t offset;
  uint32_t length;
} nv_journal_range;

/* A journal as read from raw bytes. `saved[i]` points into the buffer that
 * was parsed and holds `ranges[i].length` bytes; `new_crc[i]` is the CRC-32
 * of what the update writes over them (format 2 only). */
typedef struct {
  int format;       /* 1 or 2; 0 when the magic is neither */
  int rolling_back; /* a rollback from this journal has begun (format 2) */
  char label[NV_JOURNAL_LABEL_LEN + 1];
  uint32_t partition_bytes;
  uint32_t count;
  nv_journal_range ranges[NV_JOURNAL_MAX_RANGES];
  const uint8_t *saved[NV_JOURNAL_MAX_RANGES];
  uint32_t new_crc[NV_JOURNAL_MAX_RANGES];
  uint32_t checksum_stored;
  uint32_t checksum_computed;
} nv_journal_view;

/* Verdicts of nv_journal_parse. */
enum {
  NV_JOURNAL_OK = 0,
  NV_JOURNAL_TORN = 1,         /* too short, wrong magic, or size not what the ranges make */
  NV_JOURNAL_BAD_RANGES = 2,   /* a count or range outside the limits or the partition */
  NV_JOURNAL_BAD_CHECKSUM = 3, /* complete, but the checksum does not match */
  NV_JOURNAL_CLEAR = 4,        /* empty, or cleared by a committed update: nothing pending */
};

/* Reads a journal from `size` raw bytes. Never reads outside them and trusts
 * no length in them. Fills `out` as far as the bytes allow (label, ranges and
 * checksums are valid from NV_JOURNAL_BAD_CHECKSUM on) and returns a verdict. */
int nv_journal_parse(const uint8_t *data, size_t size, nv_journal_view *out);

/* The journal's size for `count` ranges saving `saved_bytes` bytes in all. */
size_t nv_journal_size(uint32_t count, uint64_t saved_bytes);
/* The largest journal a reader accepts, of either format. */
size_t nv_journal_max_size(void);

/* Writing a journal: nv_journal_layout fills the head and range table of a
 * journal buffer of nv_journal_size bytes, `new_crc[i]` being the CRC-32 of
 * the bytes the update writes into range i, and returns where the saved
 * bytes begin; once they are in place, nv_journal_seal stores the checksum. */
size_t nv_journal_layout(uint8_t *out, const char *label, uint32_t partition_bytes,
                         const nv_journal_range *ranges, const uint32_t *new_crc, uint32_t count);
void nv_journal_seal(uint8_t *journal, size_t size);

/* The same for a journal of the earlier format "NVBKJRN1" (tests and tools
 * that must make one). */
size_t nv_journal_v1_size(uint32_t count, uint64_t saved_bytes);
size_t nv_journal_v1_layout(uint8_t *out, const char *label, uint32_t partition_bytes,
                            const nv_journal_range *ranges, uint32_t count);

/* Text of a verdict: "ok", "torn", "bad ranges", "bad checksum", "clear". */
const char *nv_journal_verdict_name(int verdict);

#ifdef __cplusplus
}
#endif

#endif
