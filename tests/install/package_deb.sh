#!/usr/bin/env bash
# The Debian package as a user gets it: `cpack -G DEB` on the built tree makes tolvane_1.40,
# whose dependencies dpkg-shlibdeps read from the programs; it holds the three programs, kestrum's
# manual page, the desktop entry, the icons and the metainfo under /usr; and the launcher
# unpacked from it (`dpkg-deb -x`) starts offscreen and answers a second start.
#
#   package_deb.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/../support/script_helpers.sh"
build=$1

require_tools cpack dpkg-deb dpkg-shlibdeps

scratch=$(mktemp -d)
launcher_pid=""
cleanup() {
  [ -z "$launcher_pid" ] || kill "$launcher_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  fail "cpack failed: $(cat "$scratch/cpack.log")"
debs=("$scratch"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "not one package: $(ls "$scratch/out")"
deb=${debs[0]}
[ "$(basename "$deb")" = "tolvane_1.40_$(dpkg --print-architecture).deb" ] || fail "package named $(basename "$deb")"
[ "$(dpkg-deb -f "$deb" Package)" = tolvane ] || fail "package name $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Version)" = 1.40 ] || fail "version $(dpkg-deb -f "$deb" Version)"

# Dependencies as dpkg-shlibdeps found them in the programs' libraries.
depends=$(dpkg-deb -f "$deb" Depends)
names=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ .*//')
for library in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libssl3 zlib1g; do
  grep -qxF "$library" <<<"$names" || fail "no dependency on $library: $depends"
done

# Contents: everything under /usr, nothing under /usr/local.
dpkg-deb -c "$deb" | awk '{print $6}' >"$scratch/contents"
id=net.brindlecove.Tolvane
for path in ./usr/bin/tolvane ./usr/bin/kestrum ./usr/bin/tolvane-unzip ./usr/bin/tolvane-publish \
    ./usr/share/man/man1/kestrum.1.gz \
    ./usr/share/applications/$id.desktop ./usr/share/metainfo/$id.metainfo.xml \
    ./usr/share/icons/hicolor/{48x48,64x64,128x128,256x256}/apps/$id.png; do
  grep -qx "$path" "$scratch/contents" || fail "the package lacks $path"
done
! grep -v '^\./usr/\|^\./$\|^\./usr$' "$scratch/contents" | grep -q . ||
  fail "files outside /usr: $(grep -v '^\./usr/' "$scratch/contents")"
! grep -q '^\./usr/local' "$scratch/contents" || fail "files under /usr/local"

dpkg-deb -x "$deb" "$scratch/root"
grep -qx "Exec=/usr/bin/tolvane" "$scratch/root/usr/share/applications/$id.desktop" ||
  fail "the packaged entry does not start /usr/bin/tolvane: $(grep ^Exec= "$scratch/root/usr/share/applications/$id.desktop")"
status=0
"$scratch/root/usr/bin/tolvane-unzip" >/dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "the packaged tolvane-unzip gives $status without arguments"
# The packaged kit makes a key and prints its public half in the build's form.
key=$("$scratch/root/usr/bin/tolvane-publish" --new-key "$scratch/publisher.pem" 2>/dev/null) ||
  fail "the packaged tolvane-publish made no key"
[[ $key =~ ^[0-9a-f]{64}$ ]] || fail "the packaged tolvane-publish printed '$key'"

# The packaged launcher starts offscreen; a second start finds it running and hands over.
mkdir -p "$scratch/data" "$scratch/runtime"
chmod 700 "$scratch/runtime"
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$scratch/runtime TOLVANE_DATA_DIR=$scratch/data
export TOLVANE_SITE_URL=http://127.0.0.1:9
"$scratch/root/usr/bin/tolvane" >"$scratch/launcher.log" 2>&1 &
launcher_pid=$!
listening() { compgen -G "$scratch/runtime/$id-*" >/dev/null; }
wait_for 60 listening || fail "the packaged launcher did not start: $(cat "$scratch/launcher.log")"
"$scratch/root/usr/bin/tolvane" >"$scratch/second.log" 2>&1 || fail "a second start failed: $(cat "$scratch/second.log")"
kill -0 "$launcher_pid" || fail "the packaged launcher ended: $(cat "$scratch/launcher.log")"
echo "$(basename "$deb"): Depends: $depends"
echo "the packaged launcher started offscreen from a dpkg-deb -x copy"
