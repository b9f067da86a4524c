/* Linked into sanitized builds of programs that carry a copy of a shared
 * library's sources and also link the library (nvbkd and libnvbkeng): the
 * two copies of each global are the same definition, so AddressSanitizer
 * reports only globals whose sizes differ. */
const char *__asan_default_options(void);
const char *__asan_default_options(void) { return "detect_odr_violation=1"; }
