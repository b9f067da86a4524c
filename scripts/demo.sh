#!/usr/bin/env bash
# Front door, main job: installs what is missing, builds, makes a fresh
# simulated handset in ./handset and runs the service on it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
bin=${BUILD_DIR:-build}/bin
handset=${HANDSET:-handset}
rm -rf "$handset"
"$bin/qiro-sim" create "$handset"
echo "== simulated handset made in $handset"
set +e
"$bin/qiro-sim" run "$handset" -- nvbkd check
status=$?
set -e
echo "== nvbkd (start mode \"check\") exited with $status; its log file:"
cat "$handset/data/nvitem_backup.log"
