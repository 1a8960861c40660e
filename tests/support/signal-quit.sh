#!/bin/sh
# The real program on a virtual X screen against the stand-in services ends
# on SIGTERM (what a desktop session sends at log-out), SIGINT and SIGHUP as
# its Quit command ends it: with a keyword just added, it exits with status
# 0, leaves no write-ahead log with anything in it, and the keyword is in the
# database file. Run inside e2e-session.sh. Fails where X cannot be started.
# Usage: signal-quit.sh <obrel> <obrel_standin> <screenshot folder>
obrel=$1
standin=$2
shots=$3
. "$(dirname "$0")/xvfb-standin.sh"
xvfb_standin_start xdotool import sqlite3
mkdir -p "$shots"

xvfb-run -a -s "-screen 0 1600x1000x24 -noreset" sh -c '
    obrel=$1 shots=$2 work=$3
    unset QT_QPA_PLATFORM
    database="$XDG_DATA_HOME/obrel/obrel.sqlite"
    pid=

    fail() {
        echo "$1"
        import -window root "$shots/signal-quit-failed.png"
        cat "$work/obrel.log"
        [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null
        exit 1
    }
    # Waits for the window of process $1 titled $2; its id is in $window.
    wait_window() {
        window=
        tries=0
        while [ -z "$window" ]; do
            tries=$((tries + 1))
            if [ $tries -gt 300 ] || ! kill -0 "$1" 2>/dev/null; then
                return 1
            fi
            sleep 0.1
            window=$(xdotool search --all --onlyvisible --pid "$1" --name "$2" 2>/dev/null | head -n 1)
        done
    }
    # Waits until process $1 has ended; its status is in $ended.
    wait_exit() {
        tries=0
        while kill -0 "$1" 2>/dev/null; do
            tries=$((tries + 1))
            if [ $tries -gt 300 ]; then
                return 1
            fi
            sleep 0.1
        done
        wait "$1"
        ended=$?
    }
    # Waits until process $1 shows no window titled $2.
    wait_gone() {
        tries=0
        while [ -n "$(xdotool search --all --onlyvisible --pid "$1" --name "$2" 2>/dev/null)" ]; do
            tries=$((tries + 1))
            [ $tries -le 300 ] || return 1
            sleep 0.1
        done
    }
    # The stored keywords named $1 (0 or 1), read as another program reads the
    # file while obrel runs.
    stored() {
        sqlite3 -cmd ".timeout 5000" "$database" "SELECT count(*) FROM keywords WHERE text = \"$1\"" 2>/dev/null
    }
    # Waits until the keyword named $1 is in the file.
    wait_stored() {
        tries=0
        while [ "$(stored "$1")" != 1 ]; do
            tries=$((tries + 1))
            [ $tries -le 300 ] || return 1
            sleep 0.1
        done
    }

    # A first start makes the library; one app is put in it while obrel is not running.
    "$obrel" >"$work/obrel.log" 2>&1 &
    pid=$!
    wait_window $pid "^obrel\$" || fail "no main window was mapped"
    xdotool windowfocus --sync "$window" key --clearmodifiers ctrl+q
    wait_exit $pid || fail "obrel did not quit on ctrl+q"
    [ "$ended" -eq 0 ] || fail "obrel exited with status $ended on ctrl+q"
    sqlite3 "$database" "INSERT INTO apps (id, kind, track_id, name, storefront, platform, sort_order, created_at, updated_at) VALUES (\"6f9619ff-8b86-d011-b42d-00c04fc964ff\", \"real\", 4242, \"Signal App\", \"us\", \"iphone\", 0, \"2026-01-01T00:00:00.000Z\", \"2026-01-01T00:00:00.000Z\")" \
        || fail "the app could not be added"

    for signal in TERM INT HUP; do
        keyword="added before sig$signal"
        "$obrel" >"$work/obrel.log" 2>&1 &
        pid=$!
        wait_window $pid "^obrel\$" || fail "no main window was mapped"
        # The app (the first row of the sidebar), then Add Keywords: tried
        # again until the start-up load has shown the row and the sheet opens.
        main=$window
        window=
        tries=0
        while [ -z "$window" ]; do
            tries=$((tries + 1))
            [ $tries -le 30 ] || fail "the add-keywords sheet did not open"
            xdotool windowfocus --sync "$main" mousemove --window "$main" 120 138 click 1
            xdotool windowfocus --sync "$main" key --clearmodifiers ctrl+k
            for wait in 1 2 3 4 5 6 7 8 9 10; do
                window=$(xdotool search --all --onlyvisible --pid $pid --name "^Add Keywords" 2>/dev/null | head -n 1)
                [ -n "$window" ] && break
                sleep 0.1
            done
        done
        # Into the field of the sheet, and Return: its default button, Add.
        # The keys go where the focus is: the sheet has it before a key is sent.
        xdotool windowfocus --sync "$window" mousemove --window "$window" 300 29 click 1
        xdotool type --delay 20 "$keyword"
        xdotool key --clearmodifiers Return
        # The sheet closes once the keyword is stored; the signal comes only
        # once the file shows it, so what the quit does to it is what is checked.
        wait_gone $pid "^Add Keywords" || fail "the add-keywords sheet did not close"
        wait_stored "$keyword" || fail "\"$keyword\" was not stored within 30 seconds of Add; stored: $(sqlite3 "$database" "SELECT group_concat(text, \"|\") FROM keywords" 2>&1)"
        [ $signal = TERM ] && import -window root "$shots/signal-quit-keyword-added.png"
        kill -$signal $pid
        wait_exit $pid || fail "obrel did not end within 30 seconds of SIG$signal"
        [ "$ended" -eq 0 ] || fail "obrel exited with status $ended on SIG$signal"
        if [ -s "$database-wal" ]; then
            fail "SIG$signal left a write-ahead log of $(wc -c <"$database-wal") bytes"
        fi
        [ "$(stored "$keyword")" = 1 ] || fail "the keyword added before SIG$signal is not in the file"
        echo "SIG$signal: exit 0, the keyword stored, no log left"
    done
' signal-quit "$obrel" "$shots" "$work"
