// Java strings from file-name bytes. Names on disk are bytes, not modified
// UTF-8: they are decoded as UTF-8 and any byte that does not belong to a
// well-formed sequence becomes U+FFFD, so no name can hand the JVM malformed
// input.
#pragma once

#include <jni.h>

#include <string>

namespace qfile {

// UTF-16 text of the NUL-terminated bytes.
std::u16string decode_file_name(const char *bytes);

// A new local reference, or null with the JVM's exception pending.
jstring new_java_string(JNIEnv *env, const char *bytes);

}  // namespace qfile
