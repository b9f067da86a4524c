#!/usr/bin/env bash
# Decodes a media file with GStreamer through the qiro decoder components
# (gst-omx over the build's OpenMAX IL core, libqiroomxcore):
#   scripts/gst-decode.sh INPUT OUT.wav   the first audio stream, as 16-bit WAV
#   scripts/gst-decode.sh INPUT OUT       the first video stream, as raw I420 pictures
# Needs a build (scripts/build.sh). With QIRO_SYSROOT set to a simulated
# handset the components' messages go to its platform log.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
if [ $# -ne 2 ]; then
  echo "usage: scripts/gst-decode.sh INPUT OUTPUT(.wav for audio)" >&2
  exit 2
fi
input=$1
output=$2
if [ ! -f "$build/gst/environment" ]; then
  echo "gst-decode: no gst-omx configuration in $build/gst: build first (scripts/build.sh)" >&2
  exit 1
fi
case "$output" in
  *.wav) kind=a ;;
  *) kind=v ;;
esac
codec=$(ffprobe -v error -select_streams "$kind:0" -show_entries stream=codec_name -of csv=p=0 "$input" | head -n 1)
case "$kind:$codec" in
  v:h264) decoder=omxh264dec ;;
  v:mpeg4) decoder=omxmpeg4videodec ;;
  v:h263) decoder=omxh263dec ;;
  v:mpeg1video | v:mpeg2video) decoder=omxmpeg2videodec ;;
  v:mjpeg) decoder=omxmjpegdec ;;
  v:wmv3 | v:vc1) decoder=omxwmvdec ;;
  a:aac) decoder=omxaacdec ;;
  a:mp3) decoder=omxmp3dec ;;
  a:amr_nb) decoder=omxamrnbdec ;;
  a:amr_wb) decoder=omxamrwbdec ;;
  *)
    [ "$kind" = a ] && what=audio || what=video
    echo "gst-decode: none of our gst-omx elements decodes the $what stream (${codec:-none}) of $input" >&2
    exit 1
    ;;
esac
if [ "$kind" = v ]; then
  sink=(video/x-raw,format=I420 ! filesink "location=\"$output\"")
else
  sink=(audio/x-raw,format=S16LE ! wavenc ! filesink "location=\"$output\"")
fi
mapfile -t environment < "$build/gst/environment"
pipeline=(filesrc "location=\"$input\"" ! parsebin ! "$decoder" ! "${sink[@]}")
echo "gst-launch-1.0 ${pipeline[*]}"
exec env "${environment[@]}" gst-launch-1.0 -q "${pipeline[@]}"
