#!/bin/sh
# Starts of the real program on one home, on a virtual X screen against the
# stand-in services: a second start hands over (exits 0, the first shows a
# second window), also through a symbolic link to the library, the first
# listening in the runtime folder and not in the library's; after the first
# is killed, a new start takes the database and answers later starts in turn; a start that cannot reach the process
# holding the database (a helper holding its claim without listening) says so
# in an alert and on standard error, exits non-zero and leaves every file of
# the database byte-identical. Run inside e2e-session.sh. Fails
# where X cannot be started.
# Usage: second-start.sh <obrel> <obrel_standin> <screenshot folder>
obrel=$1
standin=$2
shots=$3
. "$(dirname "$0")/xvfb-standin.sh"
xvfb_standin_start xdotool import flock sha256sum timeout sqlite3
mkdir -p "$shots"

xvfb-run -a -s "-screen 0 1600x1000x24 -noreset" sh -c '
    obrel=$1 shots=$2 work=$3
    unset QT_QPA_PLATFORM
    folder="$XDG_DATA_HOME/obrel"
    started=

    fail() {
        echo "$1"
        touch "$work/unlock"
        for log in "$work"/*.log; do
            echo "--- $log"
            cat "$log"
        done
        for pid in $started; do
            kill -9 "$pid" 2>/dev/null
        done
        exit 1
    }
    windows() {
        xdotool search --onlyvisible --pid "$1" --name "^obrel\$" 2>/dev/null
    }
    # Waits until process $1 shows $2 windows titled "obrel".
    wait_windows() {
        tries=0
        while [ "$(windows "$1" | wc -l)" -ne "$2" ]; do
            tries=$((tries + 1))
            if [ $tries -gt 300 ] || ! kill -0 "$1" 2>/dev/null; then
                return 1
            fi
            sleep 0.1
        done
    }
    # Waits until process $1 has ended; its status is in $ended.
    wait_exit() {
        tries=0
        while kill -0 "$1" 2>/dev/null; do
            tries=$((tries + 1))
            if [ $tries -gt 300 ]; then
                kill -9 "$1"
                wait "$1"
                ended=timeout
                return 1
            fi
            sleep 0.1
        done
        wait "$1"
        ended=$?
    }
    fingerprint() {
        (cd "$folder" && sha256sum -- * | sort)
    }

    # The first start; a second one on the same home hands over.
    "$obrel" >"$work/first.log" 2>&1 &
    first=$!
    started="$first"
    wait_windows $first 1 || fail "the first start showed no window"
    timeout 30 "$obrel" >"$work/second.log" 2>&1
    status=$?
    [ $status -eq 0 ] || fail "the second start exited with status $status"
    wait_windows $first 2 || fail "the first start did not show a second window"
    sleep 1
    import -window root "$shots/second-start-two-windows.png" || fail "no screenshot"
    echo "second start handed over: the first start shows $(windows $first | wc -l) windows"

    # It listens in the runtime folder, never beside the library.
    [ -z "$(find "$folder" -type s)" ] || fail "a socket is in the library folder: $(find "$folder" -type s)"
    [ -n "$(find "$XDG_RUNTIME_DIR" -maxdepth 1 -type s -name "obrel-*.socket")" ] \
        || fail "no socket in the runtime folder $XDG_RUNTIME_DIR"

    # A start through a symbolic link to the library reaches it too.
    mkdir -p "$work/linked/obrel"
    ln -s "$folder/obrel.sqlite" "$work/linked/obrel/obrel.sqlite"
    XDG_DATA_HOME="$work/linked" timeout 30 "$obrel" >"$work/through-link.log" 2>&1
    status=$?
    [ $status -eq 0 ] || fail "a start through a link to the library exited with status $status"
    wait_windows $first 3 || fail "the first start did not show a third window"
    echo "a start through a link to the library handed over"

    # Killed, the first start leaves its claim and its socket behind it: the
    # kernel drops the claim, and the next start takes the database.
    kill -9 $first
    wait $first 2>/dev/null
    "$obrel" >"$work/after-kill.log" 2>&1 &
    restarted=$!
    started="$restarted"
    wait_windows $restarted 1 || fail "a start after the kill did not open the database"
    timeout 30 "$obrel" >"$work/second-after-kill.log" 2>&1
    status=$?
    [ $status -eq 0 ] || fail "the second start after the kill exited with status $status"
    wait_windows $restarted 2 || fail "the start after the kill did not show a second window"
    window=$(windows $restarted | head -n 1)
    xdotool windowfocus --sync "$window" key --clearmodifiers ctrl+q
    wait_exit $restarted || fail "obrel did not quit within 30 seconds"
    [ "$ended" -eq 0 ] || fail "obrel exited with status $ended"
    started=

    # The first start opens behind the write lock of another program (opening
    # writes nothing, so it need not wait); a second start meanwhile hands over
    # and gets its window. The lock goes when the test lets it go, not after a
    # time that a slow start could outlast.
    (printf "BEGIN IMMEDIATE;\n.shell touch %s\n" "$work/locked"
     tries=0
     until [ -e "$work/unlock" ] || [ $tries -gt 2400 ]; do
         tries=$((tries + 1))
         sleep 0.1
     done
     printf "COMMIT;\n") \
        | sqlite3 "$folder/obrel.sqlite" >"$work/locker.log" 2>&1 &
    locker=$!
    started="$locker"
    tries=0
    until [ -e "$work/locked" ]; do
        tries=$((tries + 1))
        [ $tries -le 100 ] || fail "the write lock could not be taken"
        sleep 0.1
    done
    "$obrel" >"$work/opening.log" 2>&1 &
    opening=$!
    started="$locker $opening"
    tries=0
    until [ -n "$(find "$XDG_RUNTIME_DIR" -maxdepth 1 -type s -name "obrel-*.socket")" ]; do
        tries=$((tries + 1))
        if [ $tries -gt 100 ] || ! kill -0 $opening 2>/dev/null; then
            fail "the start behind the lock did not listen"
        fi
        sleep 0.1
    done
    timeout 90 "$obrel" >"$work/while-opening.log" 2>&1
    status=$?
    [ $status -eq 0 ] || fail "a start while the first one opened exited with status $status"
    touch "$work/unlock"
    wait_windows $opening 2 || fail "the start behind the lock did not show a second window"
    window=$(windows $opening | head -n 1)
    xdotool windowfocus --sync "$window" key --clearmodifiers ctrl+q
    wait_exit $opening || fail "obrel did not quit within 30 seconds"
    wait $locker 2>/dev/null
    started=
    echo "a start while the first one opened behind a lock handed over"

    # A process that holds the claim but does not listen.
    (exec 9>>"$folder/obrel.sqlite-lock"; flock -x 9; touch "$work/held"; exec sleep 600) &
    holder=$!
    started="$holder"
    tries=0
    until [ -e "$work/held" ]; do
        tries=$((tries + 1))
        [ $tries -le 100 ] || fail "the claim could not be taken"
        sleep 0.1
    done
    before=$(fingerprint)
    "$obrel" >"$work/unanswered.log" 2>"$work/unanswered.err" &
    unanswered=$!
    started="$holder $unanswered"
    wait_windows $unanswered 1 || fail "a start that cannot hand over showed no alert"
    sleep 1
    import -window root "$shots/second-start-unanswered.png" || fail "no screenshot"
    alert=$(windows $unanswered | head -n 1)
    xdotool windowfocus --sync "$alert" key --clearmodifiers Return
    wait_exit $unanswered || fail "the start did not end once its alert was dismissed"
    [ "$ended" -ne 0 ] || fail "a start that could not hand over exited with status 0"
    grep -q "open but did not answer" "$work/unanswered.err" || fail "nothing was said on standard error"
    after=$(fingerprint)
    [ "$before" = "$after" ] || fail "the database files changed: $before / $after"
    kill $holder
    echo "a start that could not hand over said so and exited with status $ended"
' second-start "$obrel" "$shots" "$work"
