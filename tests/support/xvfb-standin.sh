# Sourced by the scripts that run the real program on a virtual X screen.
# xvfb_standin_start <tool>...: fails when a tool is missing or
# X cannot be started; otherwise makes $work (removed at exit), starts the
# stand-in services ($standin) and exports their addresses.
xvfb_standin_start() {
    for tool in xvfb-run "$@"; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "failed: $tool is not installed (scripts/setup installs it)"
            exit 1
        fi
    done
    # -noreset everywhere: killing the last client must not reset the server
    # while the next start connects ("could not connect to display").
    if ! xvfb-run -a -s "-screen 0 1600x1000x24 -noreset" true >/dev/null 2>&1; then
        echo "failed: Xvfb cannot start here"
        exit 1
    fi

    work=$(mktemp -d) || exit 1
    "$standin" >"$work/standin.env" 2>"$work/standin.log" &
    standin_pid=$!
    trap 'kill $standin_pid 2>/dev/null; rm -rf "$work"' EXIT INT TERM
    tries=0
    until grep -q '^export OBREL_UPDATE_FEED_URL=' "$work/standin.env" 2>/dev/null; do
        tries=$((tries + 1))
        if [ $tries -gt 100 ] || ! kill -0 $standin_pid 2>/dev/null; then
            echo "the stand-in did not start:"
            cat "$work/standin.log"
            exit 1
        fi
        sleep 0.1
    done
    . "$work/standin.env"
}
