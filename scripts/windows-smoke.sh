#!/usr/bin/env bash
# The Windows window program under Wine, as a user meets it: twinfold.exe starts on a virtual
# display, its window appears (the time it took is printed, a screenshot kept beside the build),
# and it ends when its window is closed; then the installer made by cpack installs it silently,
# the installed program starts once, and the uninstaller removes what was installed.
#   scripts/windows-smoke.sh BUILD_WIN      (with WINEPREFIX set to a prefix made by wineboot)
set -euo pipefail
BUILD_WIN=$1
: "${WINEPREFIX:?WINEPREFIX must name the Wine prefix}"
for tool in Xvfb xdotool import identify convert; do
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
# The prefix's desktop process started with the Wine server, without a display when the tests ran
# headless before; the windows of later programs would go to that desktop and never show on this
# one. The programs of the prefix end here, and the next one starts a desktop on this display.
wineserver -k 2>/dev/null || true
wineserver -w
wineserver -p </dev/null >/dev/null 2>&1

fail() { echo "Windows window: $*" >&2; exit 1; }

# drawn SHOT: true once the screen, kept in SHOT, shows the drawn window: Wine draws the frame
# first (under a hundred colours on the black screen), Qt the contents, their pictures and text
# next (several hundred), and the texts of the language come last; drawn when the picture has
# many colours and has not changed since the look before.
last_look=""
drawn() {
    import -window root "$1" 2>/dev/null || return 1
    local colours look
    colours=$(identify -format '%k' "$1" 2>/dev/null) || return 1
    look=$(convert "$1" rgb:- | md5sum)
    [ "$colours" -ge 200 ] && [ "$look" = "$last_look" ] && return 0
    last_look=$look
    return 1
}

# run_window EXE SHOT LIMIT: starts the program, waits up to LIMIT seconds for its main window,
# keeps a screenshot once it is drawn, closes the window and checks that the program ends well.
run_window() {
    local exe=$1 shot=$2 limit=$3 start window rc=0 until
    start=$(date +%s.%N)
    (cd "$(dirname "$exe")" && exec wine "$(basename "$exe")" </dev/null >"$work/run.log" 2>&1) &
    local pid=$!
    window=$(timeout "$limit" xdotool search --sync --onlyvisible --name '^Twinfold Pro' 2>/dev/null | head -1) ||
        { kill "$pid" 2>/dev/null; cat "$work/run.log" >&2; fail "no window within $limit s from $exe"; }
    printf 'Windows window: %s shown %.1f s after the start\n' "$(basename "$exe")" \
        "$(echo "$(date +%s.%N) - $start" | bc)"
    if [ -n "$shot" ]; then
        rm -f "$shot"
        until=$((SECONDS + 60))
        until drawn "$shot"; do
            [ "$SECONDS" -lt "$until" ] || { kill "$pid" 2>/dev/null; fail "the window was not drawn within 60 s"; }
            sleep 0.2
        done
        echo "Windows window: screenshot in $shot ($(identify -format '%wx%h, %k colours' "$shot"))"
    fi
    xdotool windowfocus --sync "$window" key --clearmodifiers alt+F4
    timeout 30 tail --pid="$pid" -f /dev/null || { kill "$pid" 2>/dev/null; fail "the window did not close"; }
    wait "$pid" || rc=$?
    [ "$rc" -eq 0 ] || fail "$(basename "$exe") ended with $rc"
}

# The first start in a new prefix also fills Wine's font tables: a wider limit than later starts.
run_window "$BUILD_WIN/app/twinfold.exe" "$BUILD_WIN/twinfold-window.png" 120

# The packages, and the installer run as Windows' silent install does it.
packed=$SECONDS
(cd "$BUILD_WIN" && cpack -G "NSIS;ZIP" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
setup=$(ls "$BUILD_WIN"/TwinfoldPro-*-setup.exe)
ls "$BUILD_WIN"/TwinfoldPro-*-portable.zip >/dev/null || fail "no portable zip"
echo "Windows window: packages made in $((SECONDS - packed)) s"
installing=$SECONDS
wine "$setup" /S </dev/null >/dev/null 2>&1 || fail "the installer failed"
echo "Windows window: installed in $((SECONDS - installing)) s"
installed="$WINEPREFIX/drive_c/Program Files/Twinfold Pro"
for f in twinfold.exe twinfold-cli.exe Uninstall.exe Languages/English.txt; do
    [ -e "$installed/$f" ] || fail "the installer left out $f"
done
run_window "$installed/twinfold.exe" "" 30
# The uninstaller copies itself away and runs from there: wait until it is done.
wine "$installed/Uninstall.exe" /S </dev/null >/dev/null 2>&1 || fail "the uninstaller failed"
timeout 60 bash -c 'while [ -e "$1/twinfold.exe" ]; do sleep 0.2; done' _ "$installed" ||
    fail "the uninstaller left twinfold.exe behind"
echo "Windows window: installed from $(basename "$setup"), started and uninstalled"
