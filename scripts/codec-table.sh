#!/usr/bin/env bash
# Regenerates docs/codecs.md, the support table of the decoder plug-ins, from
# the verdict table beside the catalogue and the speed ratios in
# docs/codec-speeds.txt.
#   --measure   first measures the speed ratios again with qiro-decode-bench
#               (build without the sanitizers for figures worth keeping)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
if [ "${1:-}" = --measure ]; then
  "$build_dir/bin/qiro-decode-bench" --sweep > docs/codec-speeds.txt.new
  mv docs/codec-speeds.txt.new docs/codec-speeds.txt
fi
touch docs/codec-speeds.txt
"$build_dir/bin/qiro-omx-decode" --support-table docs/codec-speeds.txt > docs/codecs.md.new
mv docs/codecs.md.new docs/codecs.md
