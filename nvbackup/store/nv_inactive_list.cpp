// The process-wide inactive-item list and its always empty companion.
#include "store/nv_inactive_list.h"

#include <cstdio>
#include <cstring>

extern "C" {

char assert_message_inactive[ASSERT_MESSAGE_SIZE];
char assert_message_unequal[ASSERT_MESSAGE_SIZE];

const char *get_assert_mesg_inactive(void) { return assert_message_inactive; }

const char *get_assert_mesg_unequal(void) { return assert_message_unequal; }

int nv_inactive_list_append(uint32_t nv_id) {
  char entry[20];
  // The NV code prints ids as signed, so an id above INT32_MAX reads negative.
  const int n = snprintf(entry, sizeof entry, "nv id = %d, ", static_cast<int>(nv_id));
  if (n < 0 || static_cast<size_t>(n) >= sizeof entry) return -1;
  const size_t used = strnlen(assert_message_inactive, ASSERT_MESSAGE_SIZE - 1);
  if (used + static_cast<size_t>(n) >= ASSERT_MESSAGE_SIZE) return -1;
  memcpy(assert_message_inactive + used, entry, static_cast<size_t>(n) + 1);
  return 0;
}

void nv_inactive_list_reset(void) { assert_message_inactive[0] = '\0'; }

}  // extern "C"
