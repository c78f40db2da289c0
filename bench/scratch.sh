# Sourced by the benchmarks. scrub PATH...: removes files inside the benchmark's scratch folder
# ($work, set before the call) only; refuses any other path.
scrub() {
  local path
  for path in "$@"; do
    case $(realpath -m -- "$path") in
      "$work"/*) rm -rf -- "$path" ;;
      *) echo "refusing to remove $path (outside $work)" >&2; exit 1 ;;
    esac
  done
}
