#!/usr/bin/env bash
# Installs the Debian packages that the build, the tools and the tests need,
# only those that are missing.
#   --target armhf   also what the 32-bit ARM build and its emulated tests
#                    need: the cross toolchain, the :armhf libraries and JDK,
#                    qemu-user-static with binfmt_misc, and the armhf pieces
#                    multiarch cannot install, unpacked into build-armhf/target/
set -euo pipefail
cd "$(dirname "$0")/.."
target=host
while [ $# -gt 0 ]; do
  case "$1" in
    --target) target=${2:?--target needs a name}; shift 2 ;;
    *) echo "usage: $0 [--target armhf]" >&2; exit 2 ;;
  esac
done
packages=(
  cmake ninja-build g++ pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev sqlite3
  openjdk-17-jdk-headless
  android-liblog-dev android-libutils-dev
  libomxil-bellagio-dev
  libavcodec-dev libavutil-dev libswresample-dev libavformat-dev libswscale-dev ffmpeg
  libpng-dev
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-bad gstreamer1.0-omx-generic
)
case "$target" in
  host) ;;
  armhf)
    packages+=(crossbuild-essential-armhf qemu-user-static)
    # The libraries the tree links, and the shared libraries of the armhf
    # ffmpeg program unpacked below.
    for p in libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev \
             android-liblog-dev android-libutils-dev \
             libavcodec-dev libavutil-dev libswresample-dev libavformat-dev libswscale-dev \
             libavdevice59 libavfilter8 libpostproc56 libsdl2-2.0-0 \
             libpng-dev libubsan1 openjdk-17-jdk-headless; do
      packages+=("$p:armhf")
    done
    ;;
  *) echo "unknown target: $target (known: armhf)" >&2; exit 2 ;;
esac

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
# apt waits for another apt or dpkg to finish instead of failing at once.
apt_get() { $sudo apt-get -o DPkg::Lock::Timeout=600 "$@"; }

if [ "$target" = armhf ] && ! dpkg --print-foreign-architectures | grep -qx armhf; then
  $sudo dpkg --add-architecture armhf
  apt_get update -qq
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  apt_get update -qq
  apt_get install -y -qq --no-install-recommends "${missing[@]}"
fi
[ "$target" = armhf ] || exit 0

# Pieces whose packages are "Multi-Arch: foreign", so that apt keeps the host's
# copy: the armhf 7z.so that Debian's armhf libbacktrace (under libutils) links,
# and the armhf ffmpeg program, the media tests' reference on the target.
extra=${ARMHF_EXTRA_DIR:-build-armhf/target}
for pkg in p7zip-full ffmpeg; do
  [ -e "$extra/$pkg.unpacked" ] && continue
  mkdir -p "$extra"
  tmp=$(mktemp -d) && chmod 755 "$tmp"
  (cd "$tmp" && apt_get download -qq "$pkg:armhf" >/dev/null)
  dpkg-deb -x "$tmp"/*.deb "$extra"
  rm -rf "$tmp"
  touch "$extra/$pkg.unpacked"
done

# armhf programs run through qemu, also those that other programs start.
binfmt=/proc/sys/fs/binfmt_misc
if [ ! -e "$binfmt/register" ]; then
  $sudo mount -t binfmt_misc binfmt_misc "$binfmt"
fi
if [ ! -e "$binfmt/qemu-arm" ]; then
  # The same entry as the package's, with F: the kernel opens the emulator
  # once, so that it runs in any mount namespace.
  line=$(grep -v '^#' /usr/lib/binfmt.d/qemu-arm.conf | head -n1)
  case "$line" in *:) line="${line}F" ;; esac
  echo "$line" | $sudo tee "$binfmt/register" >/dev/null
fi
