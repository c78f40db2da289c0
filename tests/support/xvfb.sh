# Sourced by scripts that need an X display of their own (Xvfb, no window manager).
#
#   start_xvfb SCRATCH
#
# Starts Xvfb with its display number written under SCRATCH, sets xvfb_pid (the caller stops it)
# and exports DISPLAY; returns 1, with the server's log on stderr, when no display came up.
start_xvfb() {
  local scratch=$1
  Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1280x1024x24 3>"$scratch/display" \
    >"$scratch/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do grep -q '[0-9]' "$scratch/display" && break; sleep 0.1; done
  if ! grep -q '[0-9]' "$scratch/display"; then
    echo "Xvfb did not start: $(cat "$scratch/xvfb.log")" >&2
    return 1
  fi
  export DISPLAY=:$(tr -dc 0-9 <"$scratch/display")
}
