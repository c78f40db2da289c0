# Sourced by the test scripts: skipping and failing with a line that says why, the tools a
# script needs, and a bounded wait.

# Ends the script as skipped (ctest SKIP_RETURN_CODE 77) or failed, saying why.
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }

# Skips unless every named tool is on PATH.
require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/deps.sh installs it)"
  done
}

# wait_for SECONDS COMMAND...: runs the command every tenth of a second until it succeeds (0) or
# the time is up (1).
wait_for() {
  local limit=$1 tries
  shift
  for ((tries = 0; tries < limit * 10; tries++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
