#!/usr/bin/env bash
# Zip extraction benchmark: tolvane-unzip beside Info-ZIP unzip, bsdtar and 7z, all measured in
# one run, rounds alternating between the tools, medians printed in one table.
#
#   bash bench/zip/run.sh [--rounds N] [--baseline PATH] [--sets "many big tiny huge"] [--tmpfs]
#
# --baseline PATH measures another tolvane-unzip (an earlier build, say) in the same rounds, so
# that a change can be compared with what it replaces under the same load.
#
# (a) 5000 files of about 40 KB in nested folders, (b) one file of 400 MiB, (c) 100,000 files
#     of 4 to 32 KB, (d) one file of 5 GiB, a quarter of it random bytes (a Zip64 archive); all
#     made by Info-ZIP zip (deflate, its default level) from slices of real libraries and
#     sources. Wall and CPU seconds and peak RSS come from GNU time. --sets picks some of them
#     (default: a and b; c and d take some minutes and about 12 GB of disk to make and run).
# "zlib inflate only" is the limit: the same deflated members inflated by zlib alone into memory.
# Targets: tolvane-unzip's wall and CPU no more than the fastest peer's on (a) and (b), its
# peak RSS no more than unzip's, and its wall within 1.2 x the inflate-only limit on (b);
# on (c) its wall below bsdtar's and below the one-core limit (members extract in parallel);
# on (d) its wall within 1.1 x the limit.
#
# --tmpfs extracts into /dev/shm/tolvane-bench-zip-out instead: where the disk discards on
# every deletion, clearing 100,000 files between runs takes minutes.
#
# Scratch data live in build/release/bench-zip/ (and, with --tmpfs, the one folder above);
# the script removes nothing outside them. The input data are kept between runs (remove the folder to make them again).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

rounds=7
baseline=
sets="many big"
tmpfs=
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --baseline) baseline=$(realpath "$2"); shift 2 ;;
    --sets) sets=$2; shift 2 ;;
    --tmpfs) tmpfs=1; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

scripts/deps.sh
build=$root/build/release
cmake -S . -B "$build" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVANE_BENCH=ON \
  >/dev/null
cmake --build "$build" -j 2 --target tolvane-unzip zip-inflate-only >/dev/null
tolvane=$build/zip/tolvane-unzip
limit=$build/bench/zip/zip-inflate-only

work=$build/bench-zip
data=$work/data
out=$work/out
[ -z "$tmpfs" ] || out=/dev/shm/tolvane-bench-zip-out
mkdir -p "$data"

# Removes the extraction folder, and only it.
clear_out() {
  case $out in
    */build/release/bench-zip/out|/dev/shm/tolvane-bench-zip-out) rm -rf -- "$out" ;;
    *) echo "refusing to clear $out" >&2; exit 1 ;;
  esac
}

declare -A letter=([many]=a [big]=b [tiny]=c [huge]=d)
declare -A about=([many]="5000 files of about 40 KB" [big]="one file of 400 MiB"
                  [tiny]="100,000 files of 4 to 32 KB" [huge]="one file of 5 GiB")
for set in $sets; do
  [ -n "${letter[$set]:-}" ] || { echo "unknown set $set" >&2; exit 2; }
done

# The archives, made once: the source trees are removed again, the archives kept.
for set in $sets; do
  [ ! -f "$data/$set.zip" ] || continue
  echo "making (${letter[$set]}): ${about[$set]}" >&2
  rm -rf -- "${data:?}/$set" "$data/$set.bin" "$data/$set.zip.part"
  case $set in
    many|tiny)
      python3 bench/zip/make_data.py "$set" "$data/$set"
      (cd "$data/$set" && zip -q -r -X "$data/$set.zip.part" .)
      (cd "$data/$set" && find . -type f -print0 | sort -z | xargs -0 cat | sha256sum | cut -d' ' -f1) \
        >"$data/$set.sum"
      rm -rf -- "${data:?}/$set"
      ;;
    big|huge)
      python3 bench/zip/make_data.py "$set" "$data/$set.bin"
      sha256sum "$data/$set.bin" | cut -d' ' -f1 >"$data/$set.sum"
      (cd "$data" && zip -q -X "$set.zip.part" "$set.bin")
      rm -f -- "$data/$set.bin"
      ;;
  esac
  mv "$data/$set.zip.part" "$data/$set.zip"
done

# The content of an extraction: files in name order, concatenated and hashed.
tree_sum() {
  (cd "$out" && find . -type f -print0 | sort -z | xargs -0 cat | sha256sum | cut -d' ' -f1)
}

declare -A wall cpu rss

# measure SET TOOL command...: one timed run into a fresh $out, figures recorded. The first
# round of each extractor checks what it wrote against the source data.
measure() {
  local set=$1 tool=$2; shift 2
  local key=$set.$tool
  clear_out
  mkdir -p "$out"
  sync -f "$work"  # earlier runs' writing back must not fall into this one
  local t=$work/time.txt
  if ! /usr/bin/time -f '%e %U %S %M' -o "$t" "$@" >"$work/cmd.log" 2>&1; then
    echo "  $key: command failed (see $work/cmd.log)" >&2
    wall[$key]+=" failed"
    return
  fi
  if [ "$tool" != limit ] && [ -z "${wall[$key]:-}" ] && [ "$(tree_sum)" != "$(cat "$data/$set.sum")" ]; then
    echo "  $key: extracted data differ from the source" >&2
    wall[$key]+=" bad"
    return
  fi
  local e u s m
  read -r e u s m <"$t"
  wall[$key]+=" $e"
  cpu[$key]+=" $(awk -v u="$u" -v s="$s" 'BEGIN {printf "%.2f", u + s}')"
  rss[$key]+=" $m"
}

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {if (NR==0) print "-"; else if (a[1] ~ /fail|bad/) print a[1]; else print a[int((NR+1)/2)]}'; }

tools=(tolvane unzip bsdtar 7z limit)
[ -z "$baseline" ] || tools+=(baseline)
for ((r = 1; r <= rounds; r++)); do
  echo "round $r of $rounds" >&2
  for set in $sets; do
    zip=$data/$set.zip
    # Each round starts with another tool, so that no tool always follows the same one.
    for ((i = 0; i < ${#tools[@]}; i++)); do
      tool=${tools[$(((i + r) % ${#tools[@]}))]}
      case $tool in
        tolvane) measure "$set" "$tool" "$tolvane" "$zip" "$out" ;;
        baseline) measure "$set" "$tool" "$baseline" "$zip" "$out" ;;
        unzip) measure "$set" "$tool" unzip -q -o "$zip" -d "$out" ;;
        bsdtar) measure "$set" "$tool" bsdtar -xf "$zip" -C "$out" ;;
        7z) measure "$set" "$tool" 7z x -y "-o$out" "$zip" ;;
        limit) measure "$set" "$tool" "$limit" "$zip" ;;
      esac
    done
  done
done
clear_out

label() {
  case $1 in
    tolvane) echo "tolvane-unzip" ;;
    unzip) echo "Info-ZIP unzip" ;;
    bsdtar) echo "bsdtar" ;;
    7z) echo "7z x" ;;
    limit) echo "zlib inflate only (limit)" ;;
    baseline) echo "tolvane-unzip (baseline)" ;;
  esac
}

echo
echo "Zip extraction benchmark, $(date -u +%Y-%m-%d), $(nproc) cores; median of $rounds rounds"
for set in $sets; do
  echo "(${letter[$set]}) ${about[$set]}, $(stat -c %s "$data/$set.zip") byte archive"
done
printf '%-4s %-27s %9s %9s %12s\n' set tool "wall s" "CPU s" "peak RSS KB"
declare -A med_wall med_cpu med_rss
for set in $sets; do
  for tool in "${tools[@]}"; do
    k=$set.$tool
    med_wall[$k]=$(median <<<"${wall[$k]:-}")
    med_cpu[$k]=$(median <<<"${cpu[$k]:-}")
    med_rss[$k]=$(median <<<"${rss[$k]:-}")
    printf '%-4s %-27s %9s %9s %12s\n' "${letter[$set]}" "$(label "$tool")" \
      "${med_wall[$k]}" "${med_cpu[$k]}" "${med_rss[$k]}"
  done
done

echo
verdict() { awk -v a="$1" -v b="$2" 'BEGIN {print (a + 0 <= b + 0) ? "met" : "MISSED"}'; }
has() { [[ " $sets " == *" $1 "* ]]; }
for set in many big; do
  has "$set" || continue
  name=${letter[$set]}
  best_wall=$(for t in unzip bsdtar 7z; do echo "${med_wall[$set.$t]}"; done | sort -g | head -n 1)
  best_cpu=$(for t in unzip bsdtar 7z; do echo "${med_cpu[$set.$t]}"; done | sort -g | head -n 1)
  echo "($name) wall ${med_wall[$set.tolvane]} s <= fastest peer's $best_wall s:" \
       "$(verdict "${med_wall[$set.tolvane]}" "$best_wall")"
  echo "($name) CPU ${med_cpu[$set.tolvane]} s <= lowest peer's $best_cpu s:" \
       "$(verdict "${med_cpu[$set.tolvane]}" "$best_cpu")"
  echo "($name) peak RSS ${med_rss[$set.tolvane]} KB <= unzip's ${med_rss[$set.unzip]} KB:" \
       "$(verdict "${med_rss[$set.tolvane]}" "${med_rss[$set.unzip]}")"
done
if has big; then
  bound=$(awk -v l="${med_wall[big.limit]}" 'BEGIN {printf "%.2f", l * 1.2}')
  echo "(b) wall ${med_wall[big.tolvane]} s <= 1.2 x inflate-only ${med_wall[big.limit]} s = $bound s:" \
       "$(verdict "${med_wall[big.tolvane]}" "$bound")"
  bound=$(awk -v l="${med_cpu[big.limit]}" 'BEGIN {printf "%.2f", l * 1.2}')
  echo "(b) CPU ${med_cpu[big.tolvane]} s <= 1.2 x inflate-only ${med_cpu[big.limit]} s = $bound s:" \
       "$(verdict "${med_cpu[big.tolvane]}" "$bound")"
fi
below() { awk -v a="$1" -v b="$2" 'BEGIN {print (a + 0 < b + 0) ? "met" : "MISSED"}'; }
if has tiny; then
  echo "(c) wall ${med_wall[tiny.tolvane]} s < bsdtar's ${med_wall[tiny.bsdtar]} s:" \
       "$(below "${med_wall[tiny.tolvane]}" "${med_wall[tiny.bsdtar]}")"
  echo "(c) wall ${med_wall[tiny.tolvane]} s < one-core inflate-only ${med_wall[tiny.limit]} s:" \
       "$(below "${med_wall[tiny.tolvane]}" "${med_wall[tiny.limit]}")"
fi
if has huge; then
  bound=$(awk -v l="${med_wall[huge.limit]}" 'BEGIN {printf "%.2f", l * 1.1}')
  echo "(d) wall ${med_wall[huge.tolvane]} s <= 1.1 x inflate-only ${med_wall[huge.limit]} s = $bound s:" \
       "$(verdict "${med_wall[huge.tolvane]}" "$bound")"
fi
