#!/usr/bin/env bash
# The English translation is complete and in step with the code: lupdate, run over the sources
# into a copy of the translation source, adds no text (a wrapped text without English would come
# in unfinished) and marks none vanished (a text the code no longer has); lrelease compiles every
# entry as finished.
#
#   translations_test.sh LUPDATE LRELEASE TS_FILE LUPDATE_ARGUMENTS...
set -euo pipefail
lupdate=$1 lrelease=$2 ts=$3
shift 3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "$ts" "$scratch/copy.ts"
"$lupdate" "$@" -ts "$scratch/copy.ts" >"$scratch/lupdate.log" 2>&1 || { cat "$scratch/lupdate.log"; exit 1; }
if grep -q 'type="unfinished"\|type="vanished"\|type="obsolete"' "$scratch/copy.ts"; then
  echo "FAILED: texts without English, or English for texts the code no longer has:"
  diff "$ts" "$scratch/copy.ts" || true
  exit 1
fi
cmp -s "$ts" "$scratch/copy.ts" || { echo "FAILED: the translation source is not in step with the code:"; diff "$ts" "$scratch/copy.ts"; exit 1; }
"$lrelease" "$scratch/copy.ts" -qm "$scratch/copy.qm" >"$scratch/lrelease.log" 2>&1 || { cat "$scratch/lrelease.log"; exit 1; }
grep -q ' 0 unfinished' "$scratch/lrelease.log" || { echo "FAILED: $(cat "$scratch/lrelease.log")"; exit 1; }
echo "every text has its English: $(grep -o 'Generated [0-9]* translation' "$scratch/lrelease.log")"
