#!/usr/bin/env bash
# Configures and builds the tree into build/ (or $BUILD_DIR).
#   --target armhf         cross-build for the handset's 32-bit ARM into build-armhf/
#                          (or $BUILD_DIR), without AddressSanitizer, with UBSan
#                          unless QIRO_SANITIZE_UNDEFINED=OFF
#   --target armhf-time32  the same with a 32-bit time_t (no _TIME_BITS=64), as the
#                          handset's own C library has it, into build-armhf-time32/
#   BUILD_TARGET=NAME      build only that target and what it needs (default: all)
#   QIRO_SANITIZE=ON|OFF   build with AddressSanitizer and UBSan (kept from the last run when unset)
set -euo pipefail
cd "$(dirname "$0")/.."
target=host
while [ $# -gt 0 ]; do
  case "$1" in
    --target) target=${2:?--target needs a name}; shift 2 ;;
    *) echo "usage: $0 [--target armhf|armhf-time32]" >&2; exit 2 ;;
  esac
done
case "$target" in
  host)
    build_dir=${BUILD_DIR:-build}
    args=(-G Ninja -S . -B "$build_dir")
    [ -n "${QIRO_SANITIZE:-}" ] && args+=("-DQIRO_SANITIZE=${QIRO_SANITIZE}")
    ;;
  armhf|armhf-time32)
    build_dir=${BUILD_DIR:-build-$target}
    args=(-G Ninja -S . -B "$build_dir" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-armhf.cmake"
          -DQIRO_SANITIZE=OFF "-DQIRO_SANITIZE_UNDEFINED=${QIRO_SANITIZE_UNDEFINED:-ON}")
    if [ "$target" = armhf-time32 ]; then args+=(-DQIRO_TIME_BITS_64=OFF); else args+=(-DQIRO_TIME_BITS_64=ON); fi
    ;;
  *) echo "unknown target: $target (known: armhf, armhf-time32)" >&2; exit 2 ;;
esac
cmake "${args[@]}" >/dev/null
cmake --build "$build_dir" -j "${JOBS:-$(nproc)}" ${BUILD_TARGET:+--target "$BUILD_TARGET"}
