#!/usr/bin/env bash
# The per-user install without root: `tolvane --install-user` in a home folder whose name needs
# quoting puts the launcher into the data folder and its menu entry, icon and metainfo into the
# data home; the entry validates and starts exactly that file; a second run from the installed
# copy changes nothing but rewrites the same files.
#
#   user_install.sh LAUNCHER
set -euo pipefail
launcher=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/script_helpers.sh"
source "$here/png_size.sh"

require_tools desktop-file-validate appstreamcli python3

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home of 'user' \$x"
mkdir -p "$HOME"
unset XDG_DATA_HOME TOLVANE_DATA_DIR DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
data_home=$HOME/.local/share
id=net.brindlecove.Tolvane
installed=$data_home/brindlecove/Tolvane
entry=$data_home/applications/$id.desktop

"$launcher" --install-user >"$scratch/out.log" 2>&1 || fail "--install-user failed: $(cat "$scratch/out.log")"
grep -qF "$installed" "$scratch/out.log" || fail "it did not say where the launcher went: $(cat "$scratch/out.log")"
cmp -s "$launcher" "$installed" || fail "the launcher in the data folder differs from the one installed"
[ -x "$installed" ] || fail "the installed launcher is not executable"
for size in 48 64 128 256; do
  icon=$data_home/icons/hicolor/${size}x${size}/apps/$id.png
  [ "$(png_size "$icon")" = "$size $size" ] || fail "the ${size}x${size} icon is missing or $(png_size "$icon")"
done
desktop-file-validate "$entry" >"$scratch/validate.log" 2>&1 || fail "$(cat "$scratch/validate.log")"
! grep -q 'error:' "$scratch/validate.log" || fail "$(cat "$scratch/validate.log")"
appstreamcli validate --no-net "$data_home/metainfo/$id.metainfo.xml" >"$scratch/metainfo.log" 2>&1 ||
  fail "$(cat "$scratch/metainfo.log")"

# The Exec line, read back by the desktop entry rules (string escapes, then the quoting), names
# the installed launcher and nothing else.
exec_words=$(python3 - "$entry" <<'PY'
import sys
line = next(l for l in open(sys.argv[1], encoding="utf-8").read().splitlines() if l.startswith("Exec="))
value, i, unescaped = line[5:], 0, ""
while i < len(value):
    if value[i] == "\\" and i + 1 < len(value):
        unescaped += {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}.get(value[i + 1], "\\" + value[i + 1])
        i += 2
    else:
        unescaped += value[i]
        i += 1
words, word, quoted, i, started = [], "", False, 0, False
while i < len(unescaped):
    c = unescaped[i]
    if quoted and c == "\\" and i + 1 < len(unescaped) and unescaped[i + 1] in '"`$\\':
        word += unescaped[i + 1]; i += 2; continue
    if c == '"':
        quoted, started = not quoted, True
    elif c == " " and not quoted:
        if started: words.append(word)
        word, started = "", False
    else:
        word += c; started = True
    i += 1
if started: words.append(word)
print("\n".join(w.replace("%%", "%") for w in words))
PY
)
[ "$exec_words" = "$installed" ] || fail "the entry starts [$exec_words], not [$installed]"

# Again, from the installed copy: the same files, the launcher untouched.
before=$(stat -c %i "$installed")
"$installed" --install-user >"$scratch/again.log" 2>&1 || fail "a second install failed: $(cat "$scratch/again.log")"
[ "$(stat -c %i "$installed")" = "$before" ] || fail "the running copy was rewritten"
cmp -s "$launcher" "$installed" || fail "the installed launcher changed"
echo "installed for the user under $data_home; the entry starts $installed"
