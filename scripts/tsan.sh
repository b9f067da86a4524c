#!/usr/bin/env bash
# Builds the media framework's tests with ThreadSanitizer into build-tsan/
# (or $BUILD_DIR) and runs them; arguments go to the test program. Only the
# framework and its test plug-in are built.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build-tsan}
cmake -G Ninja -S . -B "$build_dir" -DQIRO_SANITIZE_THREAD=ON -DQIRO_SANITIZE=OFF \
  -DQIRO_BUILD_NV=OFF -DQIRO_BUILD_JNI=OFF >/dev/null
cmake --build "$build_dir" -j "${JOBS:-$(nproc)}" --target omx_framework_tests omx_test_copy
TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" "$build_dir/tests/omx_framework_tests" "$@"
