// Fuzz target: the flat layout's checksum, its guarded writes and the two
// restore counters (flat_layout_fuzz.h) over a partition of a few sectors:
// every check and reseal reads the whole partition. The counters past
// 1 MiB are reached by restore_counters.
#include "flat_layout_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  qiro::fuzz::EnterSysroot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  qiro::fuzz::FuzzInput in(data, size);
  return flat_layout_fuzz::RunFlatLayout(in, in.Range(1, 8));
}
