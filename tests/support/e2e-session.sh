#!/bin/sh
# Runs a command as a user session would: a throw-away home (with its XDG
# folders), a private D-Bus session and an unlocked gnome-keyring as the
# secret service, so nothing of the machine's own is read or written. Fails
# when the session or the daemon cannot be started here.
# Usage: e2e-session.sh <command> [<argument>...]
if ! command -v dbus-run-session >/dev/null 2>&1 || ! command -v gnome-keyring-daemon >/dev/null 2>&1; then
    echo "failed: dbus-run-session or gnome-keyring-daemon is not installed"
    exit 1
fi
home=$(mktemp -d) || exit 1
trap 'rm -rf "$home"' EXIT INT TERM
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
    XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/runtime"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

dbus-run-session -- sh -c '
    touch "$HOME/session-started"
    if ! printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null; then
        echo "failed: gnome-keyring-daemon did not start"
        exit 1
    fi
    "$@"
' e2e-session "$@"
status=$?
if [ ! -e "$home/session-started" ]; then
    echo "failed: no D-Bus session could be started"
    exit 1
fi
exit $status
