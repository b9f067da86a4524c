#!/usr/bin/env bash
# Front door, main job: installs what is missing, builds, makes a fresh
# simulated handset in ./handset and shows the components at work on it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
bin=$PWD/${BUILD_DIR:-build}/bin
handset=${HANDSET:-handset}
sim="$bin/qiro-sim"
say() { printf '\n== %s\n' "$*"; }

rm -rf "$handset"
"$sim" create "$handset"
say "simulated handset made in $handset: eMMC image, provisioned backup partitions, modem items"

say "boot: nvbkd boot holds the modem, restores both sets, releases the modem, writes the product version"
"$sim" setprop "$handset" persist.service.nvbk.debug 0
"$sim" nv "$handset" write 4 01020304 >/dev/null   # the modem lost item 4's value
"$sim" run "$handset" -- nvbkd boot && echo "nvbkd boot exited 0"
grep -E 'Registering|start nv restore|end nv restore, write|handshake state|buf_vb' "$handset/data/nvitem_backup.log" | sed 's/^/  /'
echo "  item 4 after the boot: $("$sim" nv "$handset" read 4) (restored from the backup)"

say "engineering round trip: nvbk asks the service (started through ctl.start) for a forced backup"
"$sim" nv "$handset" write 4 0a0b0c0d >/dev/null
"$sim" run "$handset" -- nvbk backup --dynamic --force
say "compare the dynamic set with the modem's items"
"$sim" run "$handset" -- nvbk compare --dynamic || true
say "dump every NV item"
"$sim" run "$handset" -- nvbk dump || true
say "restore status: nvbk status names the forced static backup it needs and runs it only when asked"
"$sim" run "$handset" -- nvbk status 2>&1 | sed 's/^/  /' || true
"$sim" run "$handset" -- nvbk status --run-static-backup || true
say "a diag request while the modem cannot read item 2497 leaves the item's switches and counters alone"
item_2497() {  # its value, or why there is none (qiro-sim nv read exits 5 for an item never written)
  local value rc=0
  value=$("$sim" nv "$handset" read 2497 2>/dev/null) || rc=$?
  case $rc in 0) echo "${value:0:60}" ;; 5) echo "never written" ;; *) echo "unreadable ($rc)" ;; esac
}
before_2497=$(item_2497)
"$sim" fault "$handset" item 2497 read 7
"$sim" run "$handset" -- nvbkd diag /qiro_cmd/checksum || echo "  nvbkd diag exited $?"
"$sim" fault "$handset" clear
grep -E 'b_r_c flag' "$handset/data/nvitem_backup.log" | sed 's/^/  /' || true
after_2497=$(item_2497)
echo "  item 2497: $after_2497"
if [ "$after_2497" != "$before_2497" ]; then
  echo "  CHANGED by the request: it was $before_2497"
elif [ "$after_2497" = "never written" ]; then
  echo "  (no value: this new handset never wrote item 2497, and the request, unable to read it, left it absent)"
else
  echo "  (unchanged: the value it held before the request)"
fi
say "the dynamic partition and the dump, read offline by nvbk-inspect"
"$bin/nvbk-inspect" "$handset/dev/block/mmcblk0p6" || true
"$bin/nvbk-inspect" "$handset/data/qiro_dump_nv.bin" || true

say "power cut: a forced backup dies halfway through writing the partition; the next start of nvbkd puts the partition back"
# The crash comes from the crash tests' preloaded library (not part of any
# deliverable): its 4th event is the second run of changed sectors written
# (after the journal's write and sync, and the first run).
with_power_cut() {
  env LD_PRELOAD="$PWD/${BUILD_DIR:-build}/lib/libnv_power_cut.so" \
    ASAN_OPTIONS="${ASAN_OPTIONS:-}:verify_asan_link_order=0" "$@"
}
"$sim" nv "$handset" write 4 0e0e0e0e >/dev/null
with_power_cut QIRO_CUT_AT=4 QIRO_CUT_MODE=prefix \
  "$sim" run "$handset" -- nvbkd diag /qiro_cmd/backup_all || echo "  nvbkd diag died ($?): the process was killed while writing the partition"
"$bin/nvbk-inspect" "$handset/persist/QIRO_DYC_NVBK-journal" | sed 's/^/  /' || true
"$bin/nvbk-inspect" "$handset/dev/block/mmcblk0p6" | grep '^crc:' | sed 's/^/  half-written partition: /' || true
"$sim" run "$handset" -- nvbkd start || true   # any start of nvbkd recovers before it checks
grep -E 'rolled back|discarded' "$handset/data/nvitem_backup.log" | sed 's/^/  /'
"$bin/nvbk-inspect" "$handset/dev/block/mmcblk0p6" | grep '^crc:' | sed 's/^/  after the start: /' || true
"$sim" run "$handset" -- nvbkd diag /qiro_cmd/backup_all && echo "  the next forced backup exited 0"
say "power cut inside a write of two sectors: only the second reaches the eMMC; the next start rolls the partition back whole"
"$sim" nv "$handset" write 1 "$(printf 'd1%.0s' $(seq 128))" >/dev/null   # items 1 and 3: records in the
"$sim" nv "$handset" write 3 "$(printf 'd3%.0s' $(seq 60))" >/dev/null    # header's sector and the next
with_power_cut QIRO_CUT_AT=3 QIRO_CUT_MODE=torn QIRO_CUT_SECTORS=01 \
  "$sim" run "$handset" -- nvbkd diag /qiro_cmd/backup_all || echo "  nvbkd diag died ($?) in the power cut"
"$bin/nvbk-inspect" "$handset/persist/QIRO_DYC_NVBK-journal" | grep 'sectors checked' | sed 's/^/  journal range: /' || true
"$sim" run "$handset" -- nvbkd start || true
grep -E 'rolled back' "$handset/data/nvitem_backup.log" | tail -1 | sed 's/^/  /'
"$bin/nvbk-inspect" "$handset/dev/block/mmcblk0p6" | grep '^crc:' | sed 's/^/  after the start: /' || true
say "safety net: a FIFO planted at the journal's path (the service runs as root) is moved aside, and the update goes on"
rm -f "$handset/persist/QIRO_DYC_NVBK-journal"
mkfifo "$handset/persist/QIRO_DYC_NVBK-journal"
timeout 20 "$sim" run "$handset" -- nvbkd diag /qiro_cmd/backup_all && echo "  the forced backup exited 0"
grep -E 'at the journal path' "$handset/data/nvitem_backup.log" | sed 's/^/  /'
ls -l "$handset/persist" | grep journal | sed 's/^/  /'

say "media: a clip made with the ffmpeg program, decoded through the OMX plug-ins as a media player would"
media="$handset/media"
mkdir -p "$media"
ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=640x360:rate=25 \
  -f lavfi -i sine=f=440:sample_rate=48000 -t 4 -c:v libx264 -bf 3 -pix_fmt yuv420p \
  -c:a aac -ac 2 -shortest "$media/clip.mp4"
# Inside the handset the components' messages go to its platform log (qiro-sim logcat).
QIRO_SYSROOT="$handset" "$bin/qiro-omx-decode" "$media/clip.mp4" -o "$media/clip.yuv" --snapshot 25:"$media/frame25.png"
QIRO_SYSROOT="$handset" "$bin/qiro-omx-decode" "$media/clip.mp4" --audio -o "$media/clip.wav"
say "the same clip through GStreamer: gst-omx drives the components through libqiroomxcore"
QIRO_SYSROOT="$handset" scripts/gst-decode.sh "$media/clip.mp4" "$media/clip-gst.yuv" | sed 's/^/  /'
QIRO_SYSROOT="$handset" scripts/gst-decode.sh "$media/clip.mp4" "$media/clip-gst.wav" | sed 's/^/  /'
cmp -s "$media/clip.yuv" "$media/clip-gst.yuv" && echo "  GStreamer's pictures equal qiro-omx-decode's, byte for byte"
echo "  the components' messages in the handset's log: $(grep -c 'SoftQiro' "$handset/dev/logcat") lines (qiro-sim logcat)"
say "one decoding thread: qiro-omx-decode against the ffmpeg program on the same clip, in turns (qiro-decode-bench measures it properly)"
if grep -q '^QIRO_SANITIZE:BOOL=ON' "$PWD/${BUILD_DIR:-build}/CMakeCache.txt"; then
  echo "  left out: this build has the sanitizers, which slow our side (QIRO_SANITIZE=OFF scripts/build.sh)"
else
  seconds() { local t=$(date +%s%N); "$@" >/dev/null 2>&1; echo $(( ($(date +%s%N) - t) / 1000000 )); }
  for turn in 1 2 3; do
    ours=$(seconds "$bin/qiro-omx-decode" "$media/clip.mp4" --threads 1 --quiet -o /dev/null)
    theirs=$(seconds ffmpeg -nostdin -threads 1 -skip_frame noref -i "$media/clip.mp4" -an -f rawvideo -pix_fmt yuv420p -y /dev/null)
    echo "  turn $turn: qiro-omx-decode ${ours} ms, ffmpeg ${theirs} ms"
  done
fi
ls -l "$media" | sed 's/^/  /'
say "the catalogue's verdicts: qiro-omx-decode --list says which formats were verified (docs/codecs.md)"
list=$("$bin/qiro-omx-decode" --list)
echo "$list" | sed -n '1,5p' | sed 's/^/  /'
echo "  ... $(echo "$list" | grep -c ' exact') rows exact, $(echo "$list" | grep -c ' opened only') opened only," \
  "$(echo "$list" | grep -c ' not encodable here') not encodable here, of $(echo "$list" | wc -l)"

say "page-turn widget: libpagecurl draws frames of a turning page in the JVM"
"$bin/qiro-page-turn" "$handset/page-turn" 6
ls "$handset/page-turn" | sed 's/^/  /'
say "file manager: libqfile lists a directory in the JVM, directories first, digits by value"
"$bin/qiro-ls" "$handset" name
say "a camera folder made in shuffled order lists IMG_1 to IMG_120 in numeric order; by size a 3 GiB video comes last"
camera="$handset/DCIM/Camera"
mkdir -p "$camera"
for i in $(seq 120 | shuf); do : > "$camera/IMG_$i.jpg"; done
printf 'frame' > "$camera/IMG_120.jpg"
truncate -s 3G "$camera/VID_1.mp4"  # sparse, with one allocated block at its end
printf x | dd of="$camera/VID_1.mp4" bs=1 seek=$((3 * 1024 * 1024 * 1024 - 1)) conv=notrunc status=none
"$bin/qiro-ls" "$camera" name | paste -sd' ' | fold -sw 100 | sed 's/^/  /'
"$bin/qiro-ls" "$camera" size | tail -n 2 | sed 's/^/  /'
say "names as people sort them: numbers by value wherever they are, leading zeros breaking ties as ls -v does"
dated="$handset/DCIM/Dated"
mkdir -p "$dated"
for n in 2024_10.jpg 2024_9.jpg "1 Chapter 10" "1 Chapter 9" track02 track1 track10 track3 a010 a1 a01 a001; do : > "$dated/$n"; done
"$bin/qiro-ls" "$dated" name | paste -sd'|' | sed 's/|/  |  /g; s/^/  /'

say "nvbk-inspect diff: what changed between two backups, item by item (a fresh handset)"
fresh="$handset/fresh"
"$sim" create "$fresh" >/dev/null
cp "$fresh/dev/block/mmcblk0p6" "$fresh/data/factory-dynamic.img"
"$sim" nv "$fresh" write 4 0a0b0c0d >/dev/null
"$sim" run "$fresh" -- nvbkd diag /qiro_cmd/backup_all && echo "  item 4 changed in the modem, then a forced backup"
"$bin/nvbk-inspect" diff "$fresh/data/factory-dynamic.img" "$fresh/dev/block/mmcblk0p6" | sed 's/^/  /' || true
"$sim" nv "$fresh" write 550 083a651032547698f1 >/dev/null
"$sim" run "$fresh" -- nvbk dump >/dev/null 2>&1
echo "  item 550 changed in the modem after that backup, then a dump; the partition against the dump"
echo "  (the dump holds every item the modem has: those the partition does not back up are only in B):"
"$bin/nvbk-inspect" diff "$fresh/dev/block/mmcblk0p6" "$fresh/data/qiro_dump_nv.bin" | grep -v ': only in B, ' | sed 's/^/  /' || true
