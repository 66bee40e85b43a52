# Shared set-up of scripts/run and scripts/test: missing Debian packages, configure, build.
# Sourced, not run. Quick when nothing changed.
set -euo pipefail
TOP=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${TWINFOLD_BUILD_DIR:-$TOP/build}
BUILD_WIN=${TWINFOLD_WIN_BUILD_DIR:-$TOP/build-win}

# install_missing_packages FILE...: installs the Debian packages listed in the files (one per
# line, # starts a comment) that are not installed yet.
install_missing_packages() {
    local wanted missing=()
    wanted=$(awk '!/^[[:space:]]*#/ && NF {print $1}' "$@")
    for p in $wanted; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$p")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing missing packages: ${missing[*]}" >&2
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || { echo "Need root or sudo to install: ${missing[*]}" >&2; exit 1; }
        sudo=(sudo)
    fi
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

configure_and_build() {
    if [ ! -f "$BUILD/build.ninja" ]; then
        cmake -S "$TOP" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
    fi
    cmake --build "$BUILD" >&2
}

# have_windows_tools: the mingw-w64 cross compiler and Wine are there.
have_windows_tools() {
    command -v x86_64-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null
}

# The Windows build: the core, the command line, their tests and, with the Qt for Windows that
# scripts/windows-qt.sh builds once and caches, the window program twinfold.exe and its tests
# (WINDOWS_GUI=ON then). Without that Qt it is built without the window, as before. Its build
# tools that compress the built-in language and render the pictures come from the native build.
# WINDOWS_GUI_MISSING is set when that Qt could not be had (scripts/windows-qt.sh said why).
configure_and_build_windows() {
    local libs="" toolchain="$TOP/cmake/mingw-w64-x86_64.cmake"
    WINDOWS_GUI=OFF
    WINDOWS_GUI_MISSING=""
    if libs=$("$TOP/scripts/windows-qt.sh" | tail -1) && [ -n "$libs" ]; then
        WINDOWS_GUI=ON
        toolchain="$TOP/cmake/mingw-w64-x86_64-gui.cmake"
    else
        WINDOWS_GUI_MISSING=1
        echo "Windows window: Qt for Windows could not be built (the reason above); the core and the" \
            "command line are built and tested for Windows without the window" >&2
        libs=""
    fi
    # A build folder made with the other toolchain starts again.
    if [ -f "$BUILD_WIN/CMakeCache.txt" ] &&
        [ "$(sed -n 's/^CMAKE_TOOLCHAIN_FILE:[A-Z]*=//p' "$BUILD_WIN/CMakeCache.txt")" != "$toolchain" ]; then
        rm -rf "$BUILD_WIN"
    fi
    cmake -S "$TOP" -B "$BUILD_WIN" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTWINFOLD_GUI="$WINDOWS_GUI" -DTWINFOLD_WINDOWS_LIBS="$libs" \
        -DTWINFOLD_HOST_EMBED_ZLIB="$BUILD/i18n/twinfold-embed-zlib" \
        -DTWINFOLD_HOST_SVG_TO_PNG="$BUILD/tools/twinfold-svg-png" >/dev/null
    cmake --build "$BUILD_WIN" >&2
}

install_missing_packages "$TOP/scripts/packages.txt"
configure_and_build
