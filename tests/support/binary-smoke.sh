#!/bin/sh
# The real program on a virtual X screen against the stand-in services: its
# main window maps at 1400 x 820, a screenshot of the screen is saved, and it
# quits cleanly on its Quit command. Run inside e2e-session.sh (a home of its
# own and a secret service). Fails where X cannot be started.
# Usage: binary-smoke.sh <obrel> <obrel_standin> <screenshot folder>
obrel=$1
standin=$2
shots=$3
. "$(dirname "$0")/xvfb-standin.sh"
xvfb_standin_start xdotool xwininfo import
mkdir -p "$shots"

xvfb-run -a -s "-screen 0 1600x1000x24 -noreset" sh -c '
    obrel=$1 shots=$2 work=$3
    unset QT_QPA_PLATFORM
    "$obrel" >"$work/obrel.log" 2>&1 &
    pid=$!
    window=
    tries=0
    while [ -z "$window" ]; do
        tries=$((tries + 1))
        if [ $tries -gt 300 ] || ! kill -0 $pid 2>/dev/null; then
            echo "no main window was mapped"
            cat "$work/obrel.log"
            kill $pid 2>/dev/null
            exit 1
        fi
        sleep 0.1
        window=$(xdotool search --onlyvisible --name "^obrel\$" 2>/dev/null | head -n 1)
    done
    # Let the start-up load and the first paint finish.
    sleep 2
    import -window root "$shots/binary-main-window.png" || { echo "no screenshot"; kill $pid; exit 1; }
    size=$(xwininfo -id "$window" | awk "/Width:/ { w = \$2 } /Height:/ { h = \$2 } END { print w \"x\" h }")
    echo "main window $window: $size"
    status=0
    if [ "$size" != "1400x820" ]; then
        echo "the main window is $size, not 1400x820"
        status=1
    fi
    # Quit from the keyboard, as the user would.
    xdotool windowfocus --sync "$window" key --clearmodifiers ctrl+q
    tries=0
    while kill -0 $pid 2>/dev/null; do
        tries=$((tries + 1))
        if [ $tries -gt 100 ]; then
            echo "obrel did not quit within 10 seconds"
            kill -9 $pid
            exit 1
        fi
        sleep 0.1
    done
    wait $pid
    code=$?
    if [ $code -ne 0 ]; then
        echo "obrel exited with status $code"
        cat "$work/obrel.log"
        status=1
    fi
    exit $status
' binary-smoke "$obrel" "$shots" "$work" || exit 1

# The start-up load went to the stand-in, not to the live services.
if ! grep -q '^backend POST /api/query' "$work/standin.log"; then
    echo "obrel did not ask the stand-in backend for the purchasing-power dataset:"
    cat "$work/standin.log"
    exit 1
fi
