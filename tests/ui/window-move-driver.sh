#!/bin/sh
# The pointer for tst_WindowMove's Windows build under wine. A Windows program
# cannot give X real pointer events, and while Windows runs its own move loop
# the test's thread waits inside it, so this Unix side presses, moves and
# releases the button with xdotool. The window manager moves the X window
# during the loop and wine learns where only afterwards, so the driver asks
# the X server where the window named TITLE is.
#
#   window-move-driver.sh START_X START_Y END_X END_Y BUTTON MODE FOLDER TITLE TARGET_X TARGET_Y
#
# MODE "move": move around the end point until the window stands at TARGET
# (at most about five seconds); "still": move there a few times. Then
# release, and write FOLDER/done (or FOLDER/failed with the reason). Now and
# then openbox does not take up the move wine hands it, and the window stays
# where it was however the pointer moves: then the driver releases after a
# second and writes FOLDER/untaken instead, so the test can press again.
set -u
start_x=$1 start_y=$2 end_x=$3 end_y=$4 button=$5 mode=$6 folder=$7 title=$8 target_x=$9 target_y=${10}

fail() {
    printf '%s\n' "$*" >"$folder/failed"
    exit 1
}

command -v xdotool >/dev/null 2>&1 || fail "xdotool is not installed"
window=$(xdotool search --name "^$title\$" | head -n 1)
[ -n "$window" ] || fail "no X window named $title"

at_target() {
    eval "$(xdotool getwindowgeometry --shell "$window")"
    [ "$X" = "$target_x" ] && [ "$Y" = "$target_y" ]
}
xdotool mousemove "$start_x" "$start_y" || fail "xdotool cannot move the pointer"
xdotool mousedown "$button" || fail "xdotool cannot press button $button"

eval "$(xdotool getwindowgeometry --shell "$window")"
first_x=$X first_y=$Y
untaken=""
rounds=0
while :; do
    rounds=$((rounds + 1))
    xdotool mousemove $((end_x + 1)) "$end_y" mousemove "$end_x" "$end_y"
    if [ "$mode" = move ]; then
        at_target && break
        if [ "$rounds" -ge 20 ] && [ "$X" = "$first_x" ] && [ "$Y" = "$first_y" ]; then
            untaken=yes
            break
        fi
        [ "$rounds" -ge 100 ] && break
    else
        [ "$rounds" -ge 10 ] && break
    fi
    sleep 0.05
done

xdotool mouseup "$button"
if [ -n "$untaken" ]; then
    : >"$folder/untaken"
else
    : >"$folder/done"
fi
