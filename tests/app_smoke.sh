#!/usr/bin/env bash
# The real executable: a failed SDL start-up, then a normal start that draws the menu bar and the
# grid and ends with status 0 on SIGTERM. Runs in an X server of its own.
set -u
APP=$1
OUT=$2
. "$(dirname "$0")/../scripts/xvfb.sh"
fail() { echo "FAIL: $*"; xvfb_alive; exit 1; }
VARN_FORCE_XVFB=1 start_xvfb || fail "no X server"
mkdir -p "$OUT" && cd "$OUT" || exit 1
# A recovery copy or recent-files list in the home folder must not change what starts.
rm -rf config state
export XDG_CONFIG_HOME="$OUT/config" XDG_STATE_HOME="$OUT/state"

# SDL cannot start: exactly one line on standard output, status 255.
SDL_VIDEODRIVER=no-such-driver "$APP" >stdout.txt 2>stderr.txt
status=$?
[ "$status" -eq 255 ] || fail "status $status after a failed SDL_Init, want 255"
[ "$(wc -l <stdout.txt)" -eq 1 ] || fail "want one line on stdout, got: $(cat stdout.txt)"
grep -q '^Error: ' stdout.txt || fail "stdout lacks the error line: $(cat stdout.txt)"

# Normal start.
rm -f imgui.ini
"$APP" >app.log 2>&1 &
pid=$!
sleep 3
kill -0 "$pid" 2>/dev/null || fail "the application ended on its own: $(cat app.log)"
import -window root start.png || fail "no screenshot"
pixel() { convert start.png -format "%[fx:int(255*p{$1,$2}.r)],%[fx:int(255*p{$1,$2}.g)],%[fx:int(255*p{$1,$2}.b)]" info:; }
menu=$(pixel 1200 8)
canvas=$(pixel 1203 700)
kill -TERM "$pid"
wait "$pid"
status=$?
[ "$status" -eq 0 ] || fail "status $status after SIGTERM, want 0"
[ "$menu" = "36,36,36" ] || fail "menu bar pixel is $menu"
[ "$canvas" = "33,41,45" ] || fail "canvas background pixel is $canvas"
# The grid along a canvas row: major lines every 50 pixels at the start-up zoom from the canvas's
# left edge, four minor ones between each two (reds: background 33, minor about 40, major 65).
row=$(convert start.png -crop 1280x1+0+700 -depth 8 txt:- | sed -nE 's/^([0-9]+),0: \(([0-9]+),.*/\1 \2/p')
left=$(awk '$2 == 33 {print $1 - 1; exit}' <<<"$row")  # the canvas's first column
majors=$(awk -v l="$left" '$1 >= l && $1 < 1270 && $2 >= 60 {print $1}' <<<"$row" | tr '\n' ' ')
minors=$(awk -v l="$left" '$1 >= l && $1 < 1270 && $2 > 36 && $2 < 60 {n++} END {print n + 0}' <<<"$row")
read -ra major <<<"$majors"
[ "${major[0]:-}" = "$left" ] || fail "no major grid line on the canvas's left edge ($left): $majors"
[ "${#major[@]}" -ge 20 ] || fail "want 20 or more major grid lines across the row, found at: $majors"
for ((i = 1; i < ${#major[@]}; i++)); do
  [ $((major[i] - major[i - 1])) -eq 50 ] || fail "major grid lines not 50 pixels apart: $majors"
done
[ "$minors" -ge $((4 * (${#major[@]} - 1))) ] || fail "$minors minor grid lines for ${#major[@]} major ones"
[ -s imgui.ini ] || fail "the settings file was not written at shutdown"
echo "app smoke: ok (menu $menu, canvas $canvas, ${#major[@]} major grid lines)"
