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

# A pair of 5,000 files: the source holds them all in 50 folders, the destination every second
# one with the same contents, a tenth of those two hours newer. So 2,500 missing, 2,000
# duplicates and 500 newer in the destination.
make_pair() {
    python3 - "$1" <<'PY'
import os, sys
root, t = sys.argv[1], 1700000000
for i in range(5000):
    name = f"d{i // 100:02d}/f{i:04d}.txt"
    sides = ["src", "dst"] if i % 2 == 0 else ["src"]
    for side in sides:
        path = os.path.join(root, side, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(str(i))
        late = 7200 if side == "dst" and i % 10 == 0 else 0
        os.utime(path, (t + late, t + late))
PY
}

# scan_pair EXE SHOT: the window starts on the pair's folders, which it restores from the
# registry, is clicked on Scan (typed keys do not reach a window under Wine, clicks do) and kept
# as SHOT once the scan is over: the button beside Scan, Cancel while the scan runs, shows Exit
# again, and the screen has settled. Both changes of the button must be seen, so a layout that
# moved the button fails here rather than passing unseen.
scan_pair() {
    local exe=$1 shot=$2 key='HKCU\Software\Brindlewick\Twinfold Pro' pid window x y until start before cancel
    make_pair "$work/pair"
    for side in Src Dst; do
        wine reg add "$key" /v "Last${side}Path" /d "$(winepath -w "$work/pair/${side,,}")" /f </dev/null >/dev/null 2>&1 ||
            fail "the folders of the pair could not be stored in the registry"
    done
    (cd "$(dirname "$exe")" && exec wine "$(basename "$exe")" </dev/null >"$work/scan.log" 2>&1) &
    pid=$!
    # What the program wrote (Wine's report of a crash among it) goes with a failure.
    scan_fail() { kill "$pid" 2>/dev/null; cat "$work/scan.log" >&2; fail "$1"; }
    window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Twinfold Pro' 2>/dev/null | head -1) ||
        scan_fail "no window for the scan within 60 s"
    until=$((SECONDS + 60)) last_look=""
    until drawn "$work/before.png"; do
        [ "$SECONDS" -lt "$until" ] || scan_fail "the window was not drawn within 60 s"
        sleep 0.2
    done
    # Scan sits 439,342 from the window's corner in its first size; the button beside it shows
    # Exit or Cancel.
    eval "$(xdotool getwindowgeometry --shell "$window")"
    x=$((X + 439)) y=$((Y + 342))
    button() { convert "$1" -crop "112x36+$((x + 73))+$((y - 17))" rgb:- | md5sum; }
    before=$(button "$work/before.png")
    start=$SECONDS
    xdotool mousemove "$x" "$y" mousedown 1 mouseup 1
    # The scan starts: Exit turns into Cancel.
    until=$((SECONDS + 30))
    while import -window root "$work/during.png" 2>/dev/null && [ "$(button "$work/during.png")" = "$before" ]; do
        [ "$SECONDS" -lt "$until" ] || scan_fail "the click on Scan started no scan (or the button beside Scan is not where it was)"
        sleep 0.2
    done
    # The scan ends: Cancel turns into Exit again. (Not compared with the look before the click:
    # the focus may have left the button since.)
    cancel=$(button "$work/during.png")
    until=$((SECONDS + 300))
    while ! import -window root "$shot" 2>/dev/null || [ "$(button "$shot")" = "$cancel" ]; do
        [ "$SECONDS" -lt "$until" ] || scan_fail "the scan did not end within 300 s"
        sleep 0.5
    done
    last_look=""
    until drawn "$shot"; do
        [ "$SECONDS" -lt "$until" ] || scan_fail "the lists were not drawn after the scan"
        sleep 0.2
    done
    echo "Windows window: a pair of 5,000 files scanned in about $((SECONDS - start)) s; screenshot in $shot"
    # Right after a scan the first Alt+F4 may be lost while the focus moves to the lists: asked
    # again until the program ends.
    local tries=0
    while kill -0 "$pid" 2>/dev/null; do
        [ "$tries" -lt 6 ] || scan_fail "the window did not close after the scan"
        tries=$((tries + 1))
        xdotool windowfocus --sync "$window" key --clearmodifiers alt+F4 2>/dev/null || true
        timeout 5 tail --pid="$pid" -f /dev/null || true
    done
    wait "$pid" || { cat "$work/scan.log" >&2; fail "$(basename "$exe") ended with $? after the scan"; }
    rm -rf "$work/pair"
}
scan_pair "$BUILD_WIN/app/twinfold.exe" "$BUILD_WIN/twinfold-scan.png"

# The packages, and the installer run as Windows' silent install does it.
packed=$SECONDS
(cd "$BUILD_WIN" && cpack -G "NSIS;ZIP" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
setup=$(ls "$BUILD_WIN"/TwinfoldPro-*-setup.exe)
ls "$BUILD_WIN"/TwinfoldPro-*-portable.zip >/dev/null || fail "no portable zip"
echo "Windows window: packages made in $((SECONDS - packed)) s"
settings='HKCU\Software\Brindlewick\Twinfold Pro'
uninstall_key='Software\Microsoft\Windows\CurrentVersion\Uninstall\Twinfold Pro'
has_key() { wine reg query "$1" </dev/null >/dev/null 2>&1; }
# uninstall FOLDER [OPTION]: the uninstaller copies itself away and runs from there: wait until
# it is done.
uninstall() {
    wine "$1/Uninstall.exe" /S ${2:+"$2"} </dev/null >/dev/null 2>&1 || fail "the uninstaller of $1 failed"
    timeout 60 bash -c 'while [ -e "$1/twinfold.exe" ]; do sleep 0.2; done' _ "$1" ||
        fail "the uninstaller left $1/twinfold.exe behind"
}
# install OPTION FOLDER: a silent install for every user or the current user, into FOLDER,
# with its entry in Add/Remove Programs for the same users; the installed program starts.
install() {
    local installing=$SECONDS root=HKLM
    [ "$1" = /CurrentUser ] && root=HKCU
    wine "$setup" /S "$1" </dev/null >/dev/null 2>&1 || fail "the installer failed ($1)"
    echo "Windows window: installed ($1) in $((SECONDS - installing)) s"
    for f in twinfold.exe twinfold-cli.exe Uninstall.exe Languages/English.txt; do
        [ -e "$2/$f" ] || fail "the installer ($1) left out $f"
    done
    has_key "$root\\$uninstall_key" || fail "the installer ($1) made no entry in $root for Add/Remove Programs"
    run_window "$2/twinfold.exe" "" 30
}
# For every user: the settings the program stored stay after a silent uninstall.
install /AllUsers "$WINEPREFIX/drive_c/Program Files/Twinfold Pro"
has_key "$settings" || fail "the installed program stored no settings"
uninstall "$WINEPREFIX/drive_c/Program Files/Twinfold Pro"
has_key "HKLM\\$uninstall_key" && fail "the uninstaller left its entry in Add/Remove Programs"
has_key "$settings" || fail "the silent uninstall removed the user's settings"
# For the current user, into the user's own programs folder; its uninstaller asked to remove
# the settings does.
user_programs=$(winepath -u "$(wine cmd /c 'echo %LOCALAPPDATA%' </dev/null 2>/dev/null | tr -d '\r')")/Programs
install /CurrentUser "$user_programs/Twinfold Pro"
uninstall "$user_programs/Twinfold Pro"
has_key "HKCU\\$uninstall_key" && fail "the uninstaller left the user's entry in Add/Remove Programs"
has_key "$settings" || fail "the silent uninstall removed the user's settings"
install /CurrentUser "$user_programs/Twinfold Pro"
uninstall "$user_programs/Twinfold Pro" /RemoveSettings
has_key "$settings" && fail "the uninstaller asked to remove the settings left them"
echo "Windows window: installed from $(basename "$setup") for every user and for the current user, started and uninstalled; the settings kept unless asked"
