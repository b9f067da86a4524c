#!/usr/bin/env bash
# Configures and builds the tree into build/ (or $BUILD_DIR).
#   QIRO_SANITIZE=ON|OFF   build with AddressSanitizer and UBSan (kept from the last run when unset)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
args=(-G Ninja -S . -B "$build_dir")
[ -n "${QIRO_SANITIZE:-}" ] && args+=("-DQIRO_SANITIZE=${QIRO_SANITIZE}")
cmake "${args[@]}" >/dev/null
cmake --build "$build_dir" -j "${JOBS:-$(nproc)}"
