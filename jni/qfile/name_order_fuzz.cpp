// Fuzz target: the name order as a property. The input is up to three names
// separated by NUL bytes, then what the Java comparison answers; the order
// must be reflexive, antisymmetric and transitive on them, or a sort of a
// listing could come out in any order.
//
// No JVM is loaded: the Java comparison for names that both start with a
// non-ASCII byte is stood in for by a comparator as Java's may be, chosen by
// the bytes after the third name: it ranks names by a key of few values
// (equal keys answer 0), answers any int of the right sign (the extremes
// included), answers -2 ("cannot order") for every pair, or throws for
// some pairs. Without those bytes it answers -2, as Java does for a pair it
// cannot order. Antisymmetry holds whatever Java does; transitivity is
// asked only of the comparisons where it did not throw (after a throw the
// listing is abandoned and the exception handed to Java).
#include <climits>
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

// The Java comparison the input asks for.
struct StandIn {
  uint8_t mode = 0;     // 0: cannot order; 1: by key; 2: by key, throwing for some pairs
  uint8_t seed = 0;     // varies the key
  uint8_t keys = 1;     // how many values the key takes
  uint8_t scale = 0;    // which magnitude the answers have
  bool threw = false;   // set when it threw since last cleared
} g_java;

uint32_t Hash(const char *s, uint32_t h) {
  for (; *s != '\0'; ++s) h = (h ^ static_cast<uint8_t>(*s)) * 16777619u;
  return h;
}

int JavaStandIn(const char *a, const char *b) {
  if (g_java.mode == 0) return -2;
  if (g_java.mode == 2 && ((Hash(a, g_java.seed) ^ Hash(b, g_java.seed)) & 3) == 0) {
    g_java.threw = true;
    return qfile::kStandInThrew;
  }
  const uint32_t ka = Hash(a, 2166136261u + g_java.seed) % g_java.keys;
  const uint32_t kb = Hash(b, 2166136261u + g_java.seed) % g_java.keys;
  if (ka == kb) return 0;
  // Any magnitude, the extremes included; -2 means "cannot order", and
  // -INT_MAX is the stand-in's mark of a throw.
  constexpr int kMagnitudes[] = {1, 3, 1000, INT_MAX};
  if (ka < kb) return g_java.scale >= 3 ? INT_MIN : -kMagnitudes[g_java.scale];
  return kMagnitudes[g_java.scale % 4];
}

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
  qfile::replace_java_order(&JavaStandIn);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string names[3];
  size_t n = 0, i = 0;
  for (; i < size && n < 3; ++i) {
    if (data[i] == 0) {
      ++n;
    } else {
      names[n] += static_cast<char>(data[i]);
    }
  }
  const uint8_t *java = data + i;
  const size_t java_bytes = size - i;
  g_java = StandIn{};
  if (java_bytes >= 1) g_java.mode = static_cast<uint8_t>(1 + java[0] % 2);
  if (java_bytes >= 2) g_java.seed = java[1];
  if (java_bytes >= 3) g_java.keys = static_cast<uint8_t>(1 + java[2] % 8);
  if (java_bytes >= 4) g_java.scale = static_cast<uint8_t>(java[3] % 5);
  const std::string &a = names[0], &b = names[1], &c = names[2];
  for (const std::string &x : names)
    if (Compare(x, x) != 0) Violated("reflexive", x, x, x);

  const std::string *order[3] = {&a, &b, &c};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      if (j == i) continue;
      const std::string &x = *order[i], &y = *order[j], &z = *order[3 - i - j];
      g_java.threw = false;
      const int xy = Compare(x, y), yz = Compare(y, z), xz = Compare(x, z);
      if (xy != -Compare(y, x)) Violated("antisymmetric", x, y, z);
      if (g_java.threw) continue;
      if (xy <= 0 && yz <= 0 && xz > 0) Violated("transitive", x, y, z);
      if (xy == 0 && yz == 0 && xz != 0) Violated("transitive in its ties", x, y, z);
    }
  }
  return 0;
}
