// Part of every test program: it starts outside any simulated handset,
// whatever QIRO_SYSROOT the shell that started it holds, so that no test
// reads or writes a handset it did not make itself.
#include <cstdlib>

namespace {
const bool kInheritedSysrootDropped = (unsetenv("QIRO_SYSROOT"), true);
}  // namespace
