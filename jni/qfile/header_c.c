/* The library's header as C code built for 64-bit file offsets includes it:
 * it compiles, and its layout checks hold here too. */
#define _FILE_OFFSET_BITS 64
#include "qfile/qfile.h"

size_t qfile_file_entry_size_in_c(void) { return sizeof(file_entry); }
