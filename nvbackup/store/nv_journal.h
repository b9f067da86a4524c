/* The rollback journal of a backup partition: the bytes that an update is
 * about to overwrite, saved before its first write so that an update cut
 * short by a crash can be undone, with a checksum of the bytes the update
 * writes in their place, sector by sector, so that a journal found later can
 * be matched with the partition it is about to be applied to. This file is
 * the one description of the journal file; the update seam
 * (partition_update.h) writes and replays it, nvbk-inspect prints it.
 *
 * One journal per partition, at "/persist/<label>-journal". The file is made
 * once and then overwritten in place by each update; an update that has
 * committed clears its first eight bytes. All integers little-endian:
 *
 *   offset    width      content
 *   0         8          magic "NVBKJRN3", or "NVBKJRNR" once a rollback from it has
 *                        begun (eight zero bytes: cleared, no update pending)
 *   8         32         partition label, NUL-padded ("QIRO_DYC_NVBK", ...)
 *   40        4          partition length in bytes when the journal was made
 *   44        4          range count n, 1 to NV_JOURNAL_MAX_RANGES
 *   48        8 x n      ranges: u32 offset, u32 length (at least 1)
 *   48+8n     4 x s      per range in range order, per device sector it touches: the
 *                        CRC-32 (crc_32_step_block, seed 0) of the bytes the update
 *                        writes into that sector's piece of the range. Sectors are
 *                        512 bytes at partition offsets that are multiples of 512, so
 *                        a range's first and last pieces may be partial; s is the
 *                        sum over the ranges of the sectors each touches
 *   48+8n+4s  sum(len)   the saved bytes of every range, in range order
 *   end-4     4          CRC-32 (crc_32_step_block, seed 0) of all bytes before it,
 *                        the magic counted as "NVBKJRN3"
 *
 * A device persists whole sectors, not whole writes: a write cut by a power
 * loss leaves each sector it covers old or new, in any mix. The per-sector
 * checksums let recovery tell such a range from one another image wrote.
 *
 * Earlier releases wrote two other formats, still read and rolled back:
 * "NVBKJRN2", the same but for 12-byte ranges (u32 offset, u32 length, u32
 * CRC-32 of the new bytes of the whole range) and no sector table, the
 * rollback mark counted as "NVBKJRN2" in its checksum; and "NVBKJRN1", 8-byte
 * ranges without any checksum of the new bytes, at most 8 of them.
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

#define NV_JOURNAL_MAGIC "NVBKJRN3"
#define NV_JOURNAL_ROLLBACK_MAGIC "NVBKJRNR"
#define NV_JOURNAL_V2_MAGIC "NVBKJRN2"
#define NV_JOURNAL_V1_MAGIC "NVBKJRN1"
#define NV_JOURNAL_MAGIC_LEN 8
#define NV_JOURNAL_LABEL_LEN 32
#define NV_JOURNAL_HEAD_SIZE 48
#define NV_JOURNAL_RANGE_SIZE 8
#define NV_JOURNAL_V2_RANGE_SIZE 12
#define NV_JOURNAL_V1_RANGE_SIZE 8
#define NV_JOURNAL_SECTOR_SIZE 512
#define NV_JOURNAL_CRC_SIZE 4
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
 * was parsed and holds `ranges[i].length` bytes. The new bytes of range i
 * are checked in `pieces[i]` pieces: one per device sector it touches
 * (format 3), the whole range (format 2), none (format 1); the CRC-32 of
 * piece k is nv_journal_piece_crc(view, i, k), where it lies
 * nv_journal_piece(view, i, k). */
typedef struct {
  int format;       /* 1, 2 or 3; 0 when the magic is none of them */
  int rolling_back; /* a rollback from this journal has begun (formats 2 and 3) */
  char label[NV_JOURNAL_LABEL_LEN + 1];
  uint32_t partition_bytes;
  uint32_t count;
  nv_journal_range ranges[NV_JOURNAL_MAX_RANGES];
  const uint8_t *saved[NV_JOURNAL_MAX_RANGES];
  uint32_t pieces[NV_JOURNAL_MAX_RANGES];
  const uint8_t *piece_crcs[NV_JOURNAL_MAX_RANGES]; /* pieces[i] little-endian u32s in the buffer */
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

/* Reads a journal from `size` raw bytes. Never reads outside them, trusts
 * no length in them and allocates nothing. Fills `out` as far as the bytes
 * allow (label, ranges and checksums are valid from NV_JOURNAL_BAD_CHECKSUM
 * on) and returns a verdict. */
int nv_journal_parse(const uint8_t *data, size_t size, nv_journal_view *out);

/* The device sectors that range `r` touches. */
uint32_t nv_journal_sectors(nv_journal_range r);
/* Piece k of range i of a parsed journal: where it lies in the partition
 * and the CRC-32 of the bytes the update writes there (k < pieces[i]). */
nv_journal_range nv_journal_piece(const nv_journal_view *j, uint32_t i, uint32_t k);
uint32_t nv_journal_piece_crc(const nv_journal_view *j, uint32_t i, uint32_t k);

/* The journal's size for `count` ranges. */
size_t nv_journal_size(const nv_journal_range *ranges, uint32_t count);
/* The largest journal a reader accepts, of any format. */
size_t nv_journal_max_size(void);

/* Writing a journal: nv_journal_sector_crcs stores in `out` the CRC-32 of
 * each sector piece of `r` (nv_journal_sectors(r) of them) over the range's
 * new bytes `new_bytes`. nv_journal_layout fills the head, range table and
 * sector table of a journal buffer of nv_journal_size bytes, `sector_crc`
 * holding the pieces of every range in range order, and returns where the
 * saved bytes begin; once they are in place, nv_journal_seal stores the
 * checksum (a journal carrying the rollback mark is sealed as format 3). */
void nv_journal_sector_crcs(nv_journal_range r, const uint8_t *new_bytes, uint32_t *out);
size_t nv_journal_layout(uint8_t *out, const char *label, uint32_t partition_bytes,
                         const nv_journal_range *ranges, uint32_t count, const uint32_t *sector_crc);
void nv_journal_seal(uint8_t *journal, size_t size);

/* The same for journals of the earlier formats "NVBKJRN2" (`new_crc[i]` the
 * CRC-32 of the new bytes of range i) and "NVBKJRN1", for tests and tools
 * that must make one. */
size_t nv_journal_v2_size(uint32_t count, uint64_t saved_bytes);
size_t nv_journal_v2_layout(uint8_t *out, const char *label, uint32_t partition_bytes,
                            const nv_journal_range *ranges, const uint32_t *new_crc, uint32_t count);
size_t nv_journal_v1_size(uint32_t count, uint64_t saved_bytes);
size_t nv_journal_v1_layout(uint8_t *out, const char *label, uint32_t partition_bytes,
                            const nv_journal_range *ranges, uint32_t count);

/* Text of a verdict: "ok", "torn", "bad ranges", "bad checksum", "clear". */
const char *nv_journal_verdict_name(int verdict);

#ifdef __cplusplus
}
#endif

#endif
