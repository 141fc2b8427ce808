# Sourced by the scripts: start_xvfb starts a private X server when there is no display and
# exports DISPLAY; it is stopped when the calling script exits.
start_xvfb() {
  if [ -n "${DISPLAY:-}" ] && [ -z "${VARN_FORCE_XVFB:-}" ]; then
    return 0
  fi
  local n=90
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1280x720x24 -nolisten tcp >/dev/null 2>&1 &
  XVFB_PID=$!
  trap 'kill "$XVFB_PID" 2>/dev/null || true' EXIT
  for _ in $(seq 100); do
    [ -e "/tmp/.X11-unix/X$n" ] && break
    sleep 0.1
  done
  export DISPLAY=":$n"
}
