#!/usr/bin/env bash
# Front door, tests: installs what is missing, builds with the sanitizers and runs every test.
#   --target armhf   the same for the handset's 32-bit ARM: cross-builds into build-armhf/
#                    and runs every test program as an armhf program under qemu-user-static
#                    (UBSan, no AddressSanitizer); tests labelled host-only are left out
#   --target armhf-time32  cross-builds with a 32-bit time_t (the handset's own C library)
#                    into build-armhf-time32/ and runs the tests labelled time-size-layout:
#                    those of times, file sizes and on-disk layouts
# Other arguments go to ctest (e.g. -R Nvbkd).
set -euo pipefail
cd "$(dirname "$0")/.."
target=host
if [ "${1:-}" = --target ]; then
  target=${2:?--target needs a name}
  shift 2
fi
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
case "$target" in
  host)
    scripts/install-deps.sh
    QIRO_SANITIZE=${QIRO_SANITIZE:-ON} scripts/build.sh
    build_dir=${BUILD_DIR:-build}
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
    ctest --test-dir "$build_dir" --output-on-failure -j "${JOBS:-$(nproc)}" "$@"
    ;;
  armhf|armhf-time32)
    scripts/install-deps.sh --target armhf
    # The 32-bit time_t build builds only the deliverables and the labelled tests.
    if [ "$target" = armhf-time32 ]; then
      BUILD_TARGET=time_size_layout scripts/build.sh --target "$target"
    else
      scripts/build.sh --target "$target"
    fi
    build_dir=${BUILD_DIR:-build-$target}
    extra=$PWD/${ARMHF_EXTRA_DIR:-build-armhf/target}
    # The media tests' reference decodes come from the armhf ffmpeg program;
    # its audio, with ARM's SIMD off, matches the plug-ins' byte for byte.
    mkdir -p "$build_dir/reference"
    ln -sfn "$extra/usr/bin/ffmpeg" "$build_dir/reference/ffmpeg"
    export PATH=$PWD/$build_dir/reference:$PATH
    export QIRO_REFERENCE_AUDIO_FLAGS="-cpuflags 0"
    # libbacktrace (under libutils) finds the armhf 7z.so here; host programs
    # pass over it.
    export LD_LIBRARY_PATH=$extra/usr/lib/p7zip${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
    labels=(-LE host-only)
    [ "$target" = armhf-time32 ] && labels+=(-L time-size-layout)
    ctest --test-dir "$build_dir" --output-on-failure -j "${JOBS:-$(nproc)}" "${labels[@]}" "$@"
    ;;
  *) echo "unknown target: $target (known: armhf, armhf-time32)" >&2; exit 2 ;;
esac
