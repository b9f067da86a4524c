/* libqfile: the native side of the file manager. Lists a directory without
 * "." and "..", leaves out entries that a FAT volume marks hidden, sorts the
 * names in one of five orders and classifies files by extension. These are
 * the C functions the library exports; the Java methods are registered by
 * JNI_OnLoad. */
#ifndef QFILE_QFILE_H
#define QFILE_QFILE_H

#include <dirent.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One listed directory entry. The directory entry comes last, so that a
 * listing can keep just the bytes of each name. */
typedef struct file_entry {
  uint8_t file_type;   /* getFileType of the name */
  int32_t file_size;   /* getFileSize */
  uint64_t mtime_ms;   /* getFileTime */
  struct dirent entry; /* d_type and d_name are filled */
} file_entry;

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
 * Returns -1 when the directory cannot be opened or memory runs out. */
int qiro_file_scandir(const char *dir, file_entry ***out,
                      int (*filter)(const struct dirent *), qiro_file_comparator cmp);
/* 0 for "." and "..", 1 otherwise. */
int qiro_file_filter(const struct dirent *e);

int qiro_file_name_sort(const void *a, const void *b);
int qiro_file_type_sort(const void *a, const void *b);
int qiro_file_time_sort(const void *a, const void *b);
int qiro_file_revs_time_sort(const void *a, const void *b);
int qiro_file_size_sort(const void *a, const void *b);

/* The name order: numbers by value, Chinese names through Java. */
int qiro_file_strcmp(const char *a, const char *b);
/* Number-aware comparison of two strings that both start with a digit. */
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
