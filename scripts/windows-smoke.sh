#!/usr/bin/env bash
# The Windows window program under Wine, as a user meets it: twinfold.exe starts on a virtual
# display, its window appears (the time it took is printed, a screenshot kept beside the build),
# and it ends when its window is closed; then the installer made by cpack installs it silently,
# the installed program starts once, and the uninstaller removes what was installed.
#   scripts/windows-smoke.sh BUILD_WIN      (with WINEPREFIX set to a prefix made by wineboot)
set -euo pipefail
BUILD_WIN=$1
: "${WINEPREFIX:?WINEPREFIX must name the Wine prefix}"
for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null || { echo "Windows window: $tool is missing; skipped" >&2; exit 0; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/twinfold-smoke-XXXXXX")
# Xvfb names its display on the pipe once it is ready for clients.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; rm -rf "$work"' EXIT
read -r display <"$work/display"
export DISPLAY=:$display

fail() { echo "Windows window: $*" >&2; exit 1; }

# run_window EXE SHOT: starts the program, waits for its main window, keeps a screenshot, closes
# the window and checks that the program ends well.
run_window() {
    local exe=$1 shot=$2 start window rc=0
    start=$(date +%s.%N)
    (cd "$(dirname "$exe")" && exec wine "$(basename "$exe")" </dev/null >"$work/run.log" 2>&1) &
    local pid=$!
    # The first start in a new prefix also builds Wine's font cache: a generous ceiling.
    window=$(timeout 180 xdotool search --sync --onlyvisible --name '^Twinfold Pro' 2>/dev/null | head -1) ||
        { kill "$pid" 2>/dev/null; cat "$work/run.log" >&2; fail "no window within 180 s from $exe"; }
    printf 'Windows window: %s shown %.1f s after the start\n' "$(basename "$exe")" \
        "$(echo "$(date +%s.%N) - $start" | bc)"
    [ -z "$shot" ] || import -window root "$shot" 2>/dev/null || true
    xdotool windowfocus --sync "$window" key --clearmodifiers alt+F4
    timeout 30 tail --pid="$pid" -f /dev/null || { kill "$pid" 2>/dev/null; fail "the window did not close"; }
    wait "$pid" || rc=$?
    [ "$rc" -eq 0 ] || fail "$(basename "$exe") ended with $rc"
}

run_window "$BUILD_WIN/app/twinfold.exe" "$BUILD_WIN/twinfold-window.png"

# The packages, and the installer run as Windows' silent install does it.
(cd "$BUILD_WIN" && cpack -G "NSIS;ZIP" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
setup=$(ls "$BUILD_WIN"/TwinfoldPro-*-setup.exe)
ls "$BUILD_WIN"/TwinfoldPro-*-portable.zip >/dev/null || fail "no portable zip"
wine "$setup" /S </dev/null >/dev/null 2>&1 || fail "the installer failed"
installed="$WINEPREFIX/drive_c/Program Files/Twinfold Pro"
for f in twinfold.exe twinfold-cli.exe Uninstall.exe Languages/English.txt; do
    [ -e "$installed/$f" ] || fail "the installer left out $f"
done
run_window "$installed/twinfold.exe" ""
# The uninstaller copies itself away and runs from there: wait until it is done.
wine "$installed/Uninstall.exe" /S </dev/null >/dev/null 2>&1 || fail "the uninstaller failed"
timeout 60 bash -c 'while [ -e "$1/twinfold.exe" ]; do sleep 0.2; done' _ "$installed" ||
    fail "the uninstaller left twinfold.exe behind"
echo "Windows window: installed from $(basename "$setup"), started and uninstalled"
