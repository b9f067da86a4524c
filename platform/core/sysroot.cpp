// Maps the handset's absolute paths into the simulated handset's directory.
#include "qiro/sysroot.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_map>

extern "C" const char *qiro_sysroot(void) {
  static const std::string root = [] {
    const char *env = std::getenv("QIRO_SYSROOT");
    if (env == nullptr || env[0] == '\0') {
      std::fprintf(stderr,
                   "QIRO_SYSROOT is not set: this program runs only inside a simulated handset.\n"
                   "Make one with `qiro-sim create DIR` and start programs with "
                   "`qiro-sim run DIR -- PROGRAM ...` (or set QIRO_SYSROOT=DIR).\n");
      std::exit(2);
    }
    std::string r(env);
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    return r;
  }();
  return root.c_str();
}

extern "C" const char *qiro_sysroot_path(const char *path) {
  if (path == nullptr || path[0] != '/') return path;
  // The handset uses a handful of fixed paths, so each is resolved once and
  // kept for the life of the process.
  static std::mutex lock;
  static std::unordered_map<std::string, std::string> resolved;
  const char *root = qiro_sysroot();
  std::lock_guard<std::mutex> guard(lock);
  auto [it, inserted] = resolved.try_emplace(path);
  if (inserted) it->second = std::string(root) + path;
  return it->second.c_str();
}
