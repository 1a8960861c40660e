#!/bin/sh
# Runs the secret-store tests of the given test programs against a real Secret
# Service: gnome-keyring in a private D-Bus session, with a throw-away home so
# no keyring of the machine is touched. Fails when the session or
# the daemon cannot be started here.
# Usage: secret-service-test.sh <platform tests> [<connect tests>] [<settings tests>]
if ! command -v dbus-run-session >/dev/null 2>&1 || ! command -v gnome-keyring-daemon >/dev/null 2>&1; then
    echo "failed: dbus-run-session or gnome-keyring-daemon is not installed"
    exit 1
fi
home=$(mktemp -d) || exit 1
trap 'rm -rf "$home"' EXIT INT TERM
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
    XDG_RUNTIME_DIR="$home/runtime"
# The keyring's control socket lives in the runtime folder: a private one keeps
# runs side by side apart.
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

dbus-run-session -- sh -c '
    touch "$HOME/session-started"
    # First without any service: the store must fail, not fall back to a file.
    env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY OBREL_NO_SECRET_SERVICE_TEST=1 \
        "$1" --gtest_filter=KeychainSecretStore.FailsWithoutASecretService || exit 1
    if [ -n "$2" ]; then
        env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY OBREL_NO_SECRET_SERVICE_TEST=1 \
            "$2" --gtest_filter="KeychainWrappingKey.*WithoutASecretService*" || exit 1
    fi
    if ! printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null; then
        echo "failed: gnome-keyring-daemon did not start"
        exit 1
    fi
    OBREL_SECRET_SERVICE_TEST=1 "$1" --gtest_filter="KeychainSecretStore.*" || exit 1
    if [ -n "$2" ]; then
        OBREL_SECRET_SERVICE_TEST=1 "$2" --gtest_filter="KeychainWrappingKey.*" || exit 1
    fi
    if [ -n "$3" ]; then
        OBREL_SECRET_SERVICE_TEST=1 "$3" --gtest_filter="*RealSecretService*" || exit 1
    fi
' secret-service-test "$@"
status=$?
if [ ! -e "$home/session-started" ]; then
    echo "failed: no D-Bus session could be started"
    exit 1
fi
exit $status
