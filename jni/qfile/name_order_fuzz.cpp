// Fuzz target: the name order as a property. The input is up to three names
// separated by NUL bytes; the order must be reflexive, antisymmetric and
// transitive on them, or a sort of a listing could come out in any order.
// No JVM is loaded: the Java comparison for names that both start with a
// non-ASCII byte is stood in for by one that answers -2 ("cannot order"), as
// Java does for a pair it cannot order.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "java_callback.h"
#include "qfile/qfile.h"

namespace {

int Sign(int v) { return (v > 0) - (v < 0); }

// A heap copy of exactly the name's bytes and its terminator, so that a read
// past the terminator is caught.
std::unique_ptr<char[]> Exact(const std::string &s) {
  auto p = std::make_unique<char[]>(s.size() + 1);
  std::memcpy(p.get(), s.c_str(), s.size() + 1);
  return p;
}

int Compare(const std::string &a, const std::string &b) {
  return Sign(qiro_file_strcmp(Exact(a).get(), Exact(b).get()));
}

void Hex(const char *label, const std::string &s) {
  std::fprintf(stderr, "%s:", label);
  for (unsigned char c : s) std::fprintf(stderr, " %02x", c);
  std::fprintf(stderr, "\n");
}

[[noreturn]] void Violated(const char *what, const std::string &x, const std::string &y,
                           const std::string &z) {
  std::fprintf(stderr, "name order is not %s on:\n", what);
  Hex("x", x);
  Hex("y", y);
  Hex("z", z);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  qfile::replace_java_order([](const char *, const char *) { return -2; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string names[3];
  size_t n = 0;
  for (size_t i = 0; i < size && n < 3; ++i) {
    if (data[i] == 0) {
      ++n;
    } else {
      names[n] += static_cast<char>(data[i]);
    }
  }
  const std::string &a = names[0], &b = names[1], &c = names[2];
  for (const std::string &x : names)
    if (Compare(x, x) != 0) Violated("reflexive", x, x, x);

  const std::string *order[3] = {&a, &b, &c};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      if (j == i) continue;
      const std::string &x = *order[i], &y = *order[j], &z = *order[3 - i - j];
      const int xy = Compare(x, y), yz = Compare(y, z), xz = Compare(x, z);
      if (xy != -Compare(y, x)) Violated("antisymmetric", x, y, z);
      if (xy <= 0 && yz <= 0 && xz > 0) Violated("transitive", x, y, z);
      if (xy == 0 && yz == 0 && xz != 0) Violated("transitive in its ties", x, y, z);
    }
  }
  return 0;
}
