/* libqfile: the native side of the file manager. Lists a directory without
 * "." and "..", leaves out entries that a FAT volume marks hidden, sorts the
 * names in one of five orders and classifies files by extension. These are
 * the C functions the library exports; the Java methods are registered by
 * JNI_OnLoad. */
#ifndef QFILE_QFILE_H
#define QFILE_QFILE_H

#include <dirent.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The directory entry record a file_entry holds: the layout of the Linux
 * 64-bit-offset record (struct dirent64), whatever _FILE_OFFSET_BITS the
 * including code is built with, so that the library and its callers agree
 * on where every field lies. */
struct qiro_file_dirent {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type; /* DT_DIR 4, DT_REG 8, ... */
  char d_name[256];     /* NUL-terminated */
};

/* One listed directory entry: the directory entry first, then the fields
 * of the listing. Code that takes entries from qiro_file_scandir relies on
 * this order; fields added later go at the end. */
typedef struct file_entry {
  struct qiro_file_dirent entry; /* d_type and d_name are filled */
  uint8_t file_type;             /* getFileType of the name */
  uint64_t mtime_ms;             /* getFileTime */
  int32_t file_size;             /* getFileSize: the low 32 bits of the size */
  int64_t file_size64;           /* the whole size, as getFileSize decides it;
                                    qiro_file_size_sort uses it only where its
                                    low 32 bits equal file_size */
} file_entry;

#ifdef __cplusplus
#define QIRO_FILE_STATIC_ASSERT static_assert
#else
#define QIRO_FILE_STATIC_ASSERT _Static_assert
#endif
QIRO_FILE_STATIC_ASSERT(sizeof(struct qiro_file_dirent) == 280, "the 64-bit directory entry record");
QIRO_FILE_STATIC_ASSERT(offsetof(file_entry, entry) == 0, "the directory entry comes first");
QIRO_FILE_STATIC_ASSERT(offsetof(file_entry, file_type) == 280, "file_type follows the directory entry");
QIRO_FILE_STATIC_ASSERT(offsetof(file_entry, mtime_ms) == 288, "then mtime_ms");
QIRO_FILE_STATIC_ASSERT(offsetof(file_entry, file_size) == 296, "then file_size");
QIRO_FILE_STATIC_ASSERT(offsetof(file_entry, file_size64) == 304, "then file_size64");
/* The filter of qiro_file_scandir receives the C library's own struct
 * dirent, which must have the layout of struct qiro_file_dirent where the
 * filter looks: 32-bit glibc has it only with _FILE_OFFSET_BITS=64 (without,
 * d_name lies at offset 11 instead of 19); bionic and 64-bit targets always. */
QIRO_FILE_STATIC_ASSERT(offsetof(struct dirent, d_type) == offsetof(struct qiro_file_dirent, d_type) &&
                            offsetof(struct dirent, d_name) == offsetof(struct qiro_file_dirent, d_name),
                        "struct dirent differs from struct qiro_file_dirent: build with _FILE_OFFSET_BITS=64");
#undef QIRO_FILE_STATIC_ASSERT

/* Comparators receive two pointers to file_entry pointers (qsort style). */
typedef int (*qiro_file_comparator)(const void *a, const void *b);

/* The order codes of listOrderImpl. */
enum {
  QIRO_ORDER_NAME = 0,
  QIRO_ORDER_TYPE = 1,
  QIRO_ORDER_REVERSE_TIME = 2,
  QIRO_ORDER_TIME = 3,
  QIRO_ORDER_SIZE = 4,
};

/* The FAT attribute bit of a hidden file. */
#define QIRO_FAT_HIDDEN 2

/* Lists dir (which ends in "/"), keeping the entries for which filter
 * returns nonzero and that are not hidden, sorted with cmp when given.
 * Returns the count and stores the array in *out: the array and each entry
 * are malloc'ed and the caller frees them with free(), as with scandir(3).
 * Returns -1 when the directory cannot be opened, memory runs out or the
 * Java comparison threw. No Java exception raised by the comparison stays
 * pending after this or any other function of this header: it is cleared
 * and logged. */
int qiro_file_scandir(const char *dir, file_entry ***out,
                      int (*filter)(const struct dirent *), qiro_file_comparator cmp);
/* 0 for "." and "..", 1 otherwise. */
int qiro_file_filter(const struct dirent *e);

int qiro_file_name_sort(const void *a, const void *b);
int qiro_file_type_sort(const void *a, const void *b);
int qiro_file_time_sort(const void *a, const void *b);
int qiro_file_revs_time_sort(const void *a, const void *b);
int qiro_file_size_sort(const void *a, const void *b);

/* The name order: numbers by value (leading zeros ignored; names equal by
 * value are ordered by their bytes), Chinese names through Java. */
int qiro_file_strcmp(const char *a, const char *b);
/* The name order of two names that start with a digit (Java is not asked). */
int digit_strcmp(const char *a, const char *b);
/* The weight of the byte at p. */
int getSortValue(const char *p);
/* 1 for '1' to '9', 0 otherwise (also for '0'). */
int isDigit(int c);
/* Compares through the Java object given to native_init; -2 when Java
 * cannot order the pair or is not reachable from this thread. */
int hanZiCompare(const char *a, const char *b);

/* 0 when the file's FAT attribute word has a bit of mask set, else -1
 * (also when the file cannot be opened or has no FAT attributes). */
int checkAttribute(const char *path, int mask);
int getFileSize(const char *path);
uint64_t getFileTime(const char *path);
/* dir joined with at most len bytes of name, separators converted; the
 * caller frees the result with free(). NULL on a null argument or when
 * memory runs out. */
char *getFilePath(const char *dir, const char *name, int len);
/* Replaces every backslash with a slash, in place. */
void convertToPlatform(char *s);

/* The kind of a file by its extension: 2 image, 3 audio, 4 video, 5 text,
 * ... 21 theme; 99 unknown; -1 for a null or empty name. */
int getFileType(const char *name);

#ifdef __cplusplus
}
#endif

#endif
