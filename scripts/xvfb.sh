# shellcheck shell=bash
# The one X server launcher of the scripts and tests: a private Xvfb that picks a free display
# itself (-displayfd), so servers started side by side under `ctest -j` never race for a number.
#
# Sourced (bash):
#   start_xvfb   starts a server when there is no DISPLAY (or always, with VARN_FORCE_XVFB set)
#                and exports DISPLAY; returns non-zero, with the server's log on stderr, when the
#                server does not come up. The server is stopped when the calling shell exits: the
#                caller's own EXIT trap is kept and runs after it (a caller that sets its EXIT trap
#                later should call stop_xvfb in it).
#   xvfb_alive   true while the server started here runs; says so on stderr when it has died.
#   stop_xvfb    stops it now.
# Run:
#   xvfb.sh -- COMMAND [ARGS...]   runs COMMAND with a display (a private server when there is
#                                  none, or with VARN_FORCE_XVFB set) and returns its status
#   xvfb.sh --serve                becomes the server (exec), which writes its display number
#                                  on standard output once it accepts clients (for harnesses
#                                  in other languages, which stop it themselves)

VARN_XVFB_SCREEN=${VARN_XVFB_SCREEN:-1280x720x24}

# The server's command line, less the descriptor it reports its display number on.
_varn_xvfb_args() {
  printf '%s\n' -screen 0 "$VARN_XVFB_SCREEN" -nolisten tcp
}

start_xvfb() {
  if [ -n "${DISPLAY:-}" ] && [ -z "${VARN_FORCE_XVFB:-}" ]; then
    return 0
  fi
  if [ -n "${VARN_XVFB_PID:-}" ] && kill -0 "$VARN_XVFB_PID" 2>/dev/null; then
    return 0  # already ours
  fi
  if ! command -v Xvfb >/dev/null 2>&1; then
    echo "xvfb: Xvfb is not installed (scripts/setup installs it)" >&2
    return 1
  fi
  local dir number args
  dir=$(mktemp -d "${TMPDIR:-/tmp}/varn-xvfb.XXXXXX") || return 1
  mkfifo "$dir/display" || { rm -rf "$dir"; return 1; }
  mapfile -t args < <(_varn_xvfb_args)
  Xvfb -displayfd 3 "${args[@]}" 3>"$dir/display" >"$dir/log" 2>&1 &
  VARN_XVFB_PID=$!
  # The server writes its number once it accepts clients; end of file means it died first.
  number=""
  read -r -t 30 number <"$dir/display" || true
  if ! [[ "$number" =~ ^[0-9]+$ ]] || ! kill -0 "$VARN_XVFB_PID" 2>/dev/null; then
    echo "xvfb: the X server did not start (pid $VARN_XVFB_PID); its log:" >&2
    sed 's/^/  /' "$dir/log" >&2
    kill "$VARN_XVFB_PID" 2>/dev/null || true
    rm -rf "$dir"
    unset VARN_XVFB_PID
    return 1
  fi
  rm -rf "$dir"
  export DISPLAY=":$number"
  VARN_XVFB_DISPLAY=$DISPLAY
  _varn_xvfb_keep_trap EXIT stop_xvfb
  # Without a trap of their own, an interrupt or termination still runs the EXIT trap.
  [ -n "$(trap -p INT)" ] || trap 'exit 130' INT
  [ -n "$(trap -p TERM)" ] || trap 'exit 143' TERM
  return 0
}

xvfb_alive() {
  [ -n "${VARN_XVFB_PID:-}" ] || return 0  # not ours: nothing to say
  if ! kill -0 "$VARN_XVFB_PID" 2>/dev/null; then
    echo "xvfb: the X server on ${VARN_XVFB_DISPLAY:-?} (pid $VARN_XVFB_PID) has died" >&2
    return 1
  fi
}

stop_xvfb() {
  if [ -n "${VARN_XVFB_PID:-}" ]; then
    kill "$VARN_XVFB_PID" 2>/dev/null || true
    wait "$VARN_XVFB_PID" 2>/dev/null || true
    unset VARN_XVFB_PID
  fi
  return 0
}

# Sets the trap for a signal to run `command` first and then whatever the caller had set.
_varn_xvfb_keep_trap() {
  local signal=$1 command=$2 previous=""
  eval "set -- $(trap -p "$signal")"
  previous=${3:-}
  case "$previous" in
    "$command"*) return 0 ;;  # set already
  esac
  # shellcheck disable=SC2064
  trap "$command${previous:+; $previous}" "$signal"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -u
  case "${1:-}" in
    --serve)
      mapfile -t args < <(_varn_xvfb_args)
      exec Xvfb -displayfd 1 "${args[@]}"
      ;;
    --)
      shift
      [ $# -gt 0 ] || { echo "usage: xvfb.sh -- COMMAND [ARGS...]" >&2; exit 2; }
      start_xvfb || exit 1
      "$@"
      status=$?
      xvfb_alive || [ "$status" -ne 0 ] || status=1
      exit "$status"
      ;;
    *)
      echo "usage: xvfb.sh -- COMMAND [ARGS...] | xvfb.sh --serve (or source it for start_xvfb)" >&2
      exit 2
      ;;
  esac
fi
