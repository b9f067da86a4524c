// Fuzz target: what flat_layout checks (flat_layout_fuzz.h) over a
// partition just long enough for the restore counters past 1 MiB. Each input
// reads and reseals a megabyte several times: a few inputs a second, the
// price of reaching the counters.
#include "flat_layout_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  qiro::fuzz::EnterSysroot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  qiro::fuzz::FuzzInput in(data, size);
  return flat_layout_fuzz::RunFlatLayout(in, flat_layout_fuzz::kCountersSectors + in.Range(0, 3));
}
