// FAT attributes of files: the one place where the library asks the kernel
// for them, and the seam through which tests stand in for a FAT volume.
#pragma once

#include <cstdint>

namespace qfile {

// Reads the FAT attribute word of an open file or directory; false when the
// file system keeps no FAT attributes (or the request fails).
using FatAttributeReader = bool (*)(int fd, uint32_t *attributes);

// Installs reader (null: the kernel's request) and returns the one before.
FatAttributeReader replace_fat_attribute_reader(FatAttributeReader reader);

bool read_fat_attributes(int fd, uint32_t *attributes);

// 0 when the attributes of name, relative to dirfd (or AT_FDCWD), have a bit
// of mask set; -1 otherwise, or when the file cannot be opened or has none.
int check_attribute_at(int dirfd, const char *name, int mask);

}  // namespace qfile
