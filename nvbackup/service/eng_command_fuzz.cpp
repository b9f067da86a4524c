// Fuzz target: the engineering command channel as `nvbkd eng` reads it: the
// command and argument properties hold whatever a caller (or anything with
// the right to set them) wrote there, of any length and bytes.
//
// The modem is simulated in the process and answers with its channel cut,
// and no backup partition is registered, so that each command fails fast
// where it would touch them. Checks what the service promises a caller: it
// answers "ok" exactly when its command succeeded and "failed" otherwise,
// and the command is the low byte of the number at the start of the value
// as the service's 32-byte buffer holds it.
#include <cutils/properties.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "item_size.h"
#include "qiro/fuzz/fuzz_input.h"
#include "qiro/fuzz/fuzz_sysroot.h"
#include "qiro/fuzz/in_process_modem.h"
#include "service/bounded_property.h"
#include "service/request_modes.h"
#include "store/partition_table.h"

namespace {

using qiro::fuzz::FuzzInput;
using qiro::fuzz::InProcessModem;

InProcessModem *g_modem = nullptr;

// A property value: a number, signed or padded, or any bytes, up to what a
// property holds.
std::string Value(FuzzInput &in) {
  std::string v;
  for (uint8_t c = in.U8(); c != 0 && v.size() < PROPERTY_VALUE_MAX - 1; c = in.U8()) v += static_cast<char>(c);
  return v;
}

// What the service reads: the value cut to its buffer, or "" when unset.
uint8_t CommandOf(const char *key) {
  char value[PROPERTY_VALUE_MAX] = {};
  property_get(key, value, "");
  value[kServicePropertyBuffer - 1] = '\0';
  return static_cast<uint8_t>(strtoll(value, nullptr, 10) & 0xFF);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  qiro::fuzz::EnterSysroot();
  g_modem = &InProcessModem::Serve(&qirosim::StoredItemSize);
  for (auto &e : part_lookup_table) e.fd = -1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  const std::string cmd = Value(in), arg = Value(in);
  property_set(ENG_CMD_PROPERTY, cmd.c_str());
  property_set(ENG_ARG_PROPERTY, arg.c_str());
  property_set(ENG_RESULT_PROPERTY, ENG_RESULT_IDLE);
  g_modem->Reset();
  g_modem->FailChannelAt(1);

  ServiceState state;
  const int status = run_eng_mode(state);
  char result[PROPERTY_VALUE_MAX] = {};
  property_get(ENG_RESULT_PROPERTY, result, "");
  if (std::strcmp(result, status == 0 ? ENG_RESULT_OK : ENG_RESULT_FAILED) != 0) {
    std::fprintf(stderr, "eng mode returned %d but answered \"%s\"\n", status, result);
    std::abort();
  }
  if (state.eng_cmd != CommandOf(ENG_CMD_PROPERTY) || state.eng_argv != CommandOf(ENG_ARG_PROPERTY)) {
    std::fprintf(stderr, "eng mode took command %u, argument %u\n", state.eng_cmd, state.eng_argv);
    std::abort();
  }
  return 0;
}
