// Facts about single files: FAT attributes, size, modification time, and
// the path helpers.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "fat_attributes.h"
#include "file_status.h"
#include "qfile/qfile.h"

namespace qfile {

// Only regular files that occupy blocks count: directories, devices and files with no allocated
// blocks give 0, whatever st_size says.
int64_t size_of(const struct stat &st) {
  if (!S_ISREG(st.st_mode) || st.st_blocks <= 0) return 0;
  return st.st_size;
}

// Going through uint32_t keeps the low 32 bits without signed overflow; a 3 GiB size, 0xC0000000,
// becomes -1073741824.
int32_t low_32_bits(int64_t size) { return static_cast<int32_t>(static_cast<uint32_t>(size)); }

uint64_t time_ms_of(const struct stat &st) {
  // Seconds as the handset's 32-bit word, read unsigned so that times after
  // 2038 keep their order.
  return static_cast<uint64_t>(static_cast<uint32_t>(st.st_mtime)) * 1000u;
}

}  // namespace qfile

extern "C" int checkAttribute(const char *path, int mask) {
  // A null path gets the same answer as a file whose attributes have no bit of mask set.
  if (path == nullptr) return -1;
  return qfile::check_attribute_at(AT_FDCWD, path, mask);
}

extern "C" int getFileSize(const char *path) {
  struct stat st;
  if (path == nullptr || stat(path, &st) != 0) return 0;
  return qfile::low_32_bits(qfile::size_of(st));
}

extern "C" uint64_t getFileTime(const char *path) {
  struct stat st;
  if (path == nullptr || stat(path, &st) != 0) return 0;
  return qfile::time_ms_of(st);
}

extern "C" void convertToPlatform(char *s) {
  if (s == nullptr) return;
  for (; *s; ++s) {
    if (*s == '\\') *s = '/';
  }
}

// Takes at most len bytes of name, stopping at its first NUL; a len of 0 or less gives dir alone.
// Backslashes in both parts become slashes, and the caller frees the result with free().
extern "C" char *getFilePath(const char *dir, const char *name, int len) {
  if (dir == nullptr || name == nullptr) return nullptr;
  const size_t dir_len = std::strlen(dir);
  const size_t name_len = len > 0 ? strnlen(name, static_cast<size_t>(len)) : 0;
  char *path = static_cast<char *>(std::malloc(dir_len + name_len + 1));
  if (path == nullptr) return nullptr;
  std::memcpy(path, dir, dir_len);
  std::memcpy(path + dir_len, name, name_len);
  path[dir_len + name_len] = '\0';
  convertToPlatform(path);
  return path;
}
