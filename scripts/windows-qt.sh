#!/usr/bin/env bash
# Builds the libraries of the Windows program for x86_64-w64-mingw32 from Debian's source packages
# and keeps them in a cache folder that later runs reuse: a static Qt (qt6-base: Core, Gui,
# Widgets, Test) and a static libgit2 for the pair view's diff (with the http-parser and pcre2 it
# needs). Prints the CMAKE_PREFIX_PATH of the Windows build (the two folders, ";" between them)
# on its last line of standard output; everything else goes to standard error.
#
#   scripts/windows-qt.sh            build what is not cached yet, then print the folders
#   scripts/windows-qt.sh --print    print the folders it would use, build nothing
#
# The system's apt configuration is left alone: the sources are fetched with a private list of
# archives and a private state folder (apt checks them against the signed index), and each
# tarball is checked again against the sha256 in its .dsc. Each library is installed into a
# temporary name beside its cache entry and renamed only once complete, so a build that was
# killed or ran out of space never counts as cached.
set -euo pipefail
TOP=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

QT_VERSION=6.4.2
GIT2_VERSION=1.5.1
JOBS=${TWINFOLD_QT_JOBS:-$(( $(nproc) < 8 ? $(nproc) : 8 ))}
CACHE=${TWINFOLD_QT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/twinfold}
TOOLCHAIN=$TOP/cmake/mingw-w64-x86_64.cmake

# Only the parts the program and its tests need: Core, Gui, Widgets, Test, and the Windows
# platform plugin (plus "minimal" for headless tests). Every third-party library is the copy
# bundled with Qt, so nothing of the Linux host leaks into the Windows program.
QT_OPTIONS=(
    -DCMAKE_BUILD_TYPE=Release
    -DBUILD_SHARED_LIBS=OFF
    -DFEATURE_static_runtime=ON
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
    -DQT_HOST_PATH=/usr
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
    -DQT_QMAKE_TARGET_MKSPEC=win32-g++
    -DFEATURE_pkg_config=OFF
    -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_vulkan=OFF
    -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_jpeg=OFF
    -DFEATURE_opengl=OFF -DINPUT_opengl=no
    -DFEATURE_direct2d1_1=OFF
    -DFEATURE_tabletevent=OFF
    -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF
    -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_pcre2=OFF
    -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_libb2=OFF
    -DFEATURE_system_textmarkdownreader=OFF -DFEATURE_system_md4c=OFF
)
# libgit2 only for its diff of two buffers: no network, no SSH, the mingw-w64 zlib.
GIT2_OPTIONS=(
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF
    -DBUILD_TESTS=OFF -DBUILD_CLI=OFF -DBUILD_EXAMPLES=OFF
    -DUSE_HTTPS=OFF -DUSE_WINHTTP=OFF -DUSE_SSH=OFF -DUSE_NTLMCLIENT=OFF -DUSE_GSSAPI=OFF
    -DUSE_ICONV=OFF -DUSE_BUNDLED_ZLIB=OFF -DREGEX_BACKEND=pcre2 -DUSE_HTTP_PARSER=system
    -DCMAKE_C_FLAGS=-DPCRE2_STATIC
)
PCRE2_OPTIONS=(
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF
    -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF -DPCRE2_SUPPORT_JIT=OFF
)

# A cache entry's name: the library's version and a hash of everything that shapes its build
# (the options, the toolchain file, the cross compiler's version, and for Qt the host Qt's).
entry_hash() {
    {
        printf '%s\n' "$@"
        cat "$TOOLCHAIN"
        x86_64-w64-mingw32-g++-posix --version | head -1
    } | sha256sum | cut -c1-12
}
QT_PREFIX=$CACHE/qt-$QT_VERSION-mingw64-$(entry_hash "${QT_OPTIONS[@]}" \
    "$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null || true)")
GIT2_PREFIX=$CACHE/libgit2-$GIT2_VERSION-mingw64-$(entry_hash "${GIT2_OPTIONS[@]}" "${PCRE2_OPTIONS[@]}")

qt_cached() { [ -f "$QT_PREFIX/lib/cmake/Qt6/Qt6Config.cmake" ]; }
git2_cached() { [ -f "$GIT2_PREFIX/lib/libgit2.a" ] && [ -f "$GIT2_PREFIX/include/git2.h" ]; }

if [ "${1:-}" = --print ]; then
    echo "$QT_PREFIX;$GIT2_PREFIX"
    exit 0
fi
if qt_cached && git2_cached; then
    echo "The Windows libraries: cached in $CACHE" >&2
    echo "$QT_PREFIX;$GIT2_PREFIX"
    exit 0
fi

for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-ar cmake ninja apt-get; do
    command -v "$tool" >/dev/null || { echo "windows-qt: $tool is missing" >&2; exit 1; }
done
[ -x /usr/lib/qt6/libexec/moc ] || { echo "windows-qt: the host Qt (qt6-base-dev) is missing" >&2; exit 1; }

step_start=$SECONDS
progress() { printf '[windows-qt %4d s] %s\n' "$((SECONDS - step_start))" "$*" >&2; }
mkdir -p "$CACHE" || { echo "windows-qt: cannot create the cache folder $CACHE" >&2; exit 1; }
# Room for the sources, the build trees and the installed libraries (about 2.5 GB at most).
need_kb=$((3 * 1024 * 1024))
avail_kb=$(df -Pk "$CACHE" | awk 'NR == 2 {print $4}')
if [ "$avail_kb" -lt "$need_kb" ]; then
    echo "windows-qt: $CACHE has $((avail_kb / 1024)) MB free; building Qt for Windows needs about $((need_kb / 1024)) MB" >&2
    exit 1
fi

# Leftovers of earlier runs that were killed: never reused, removed once their run has ended
# (a temporary name carries the id of the process that made it).
for old in "$CACHE"/.work-* "$CACHE"/*.partial-*; do
    [ -e "$old" ] || continue
    kill -0 "${old##*-}" 2>/dev/null && continue
    progress "removing the unfinished $(basename "$old") of an earlier run"
    rm -rf "$old"
done
WORK=$CACHE/.work-$$
QT_STAGE=$QT_PREFIX.partial-$$
GIT2_STAGE=$GIT2_PREFIX.partial-$$
trap 'rm -rf "$WORK" "$QT_STAGE" "$GIT2_STAGE"' EXIT
mkdir -p "$WORK/apt/lists/partial" "$WORK/src"

# The private list of source archives: the mirror the system uses, the system's keyring.
uris=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
MIRROR=${TWINFOLD_DEBIAN_MIRROR:-${uris:-http://deb.debian.org/debian}}
cat >"$WORK/apt/sources.sources" <<SOURCES
Types: deb-src
URIs: $MIRROR
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
APT_OPTS=(-qq -o Dir::Etc::sourcelist="$WORK/apt/sources.sources" -o Dir::Etc::sourceparts=/nonexistent
          -o Dir::State::Lists="$WORK/apt/lists" -o Debug::NoLocking=1)

# fetch_source PACKAGE VERSION: downloads the source package, checks its tarball against the
# .dsc and unpacks it; prints the unpacked folder.
fetch_source() {
    local package=$1 version=$2 dsc tarball want have dir
    mkdir -p "$WORK/src/$package"
    (cd "$WORK/src/$package" && apt-get "${APT_OPTS[@]}" source --download-only "$package" 2>&1 |
        grep -v 'unsandboxed' >&2 || true)
    dsc=$(ls "$WORK/src/$package"/*.dsc 2>/dev/null | head -1)
    tarball=$(ls "$WORK/src/$package"/*.orig.tar.* 2>/dev/null | head -1)
    if [ -z "$dsc" ] || [ -z "$tarball" ]; then
        echo "windows-qt: the source package $package could not be downloaded from $MIRROR" >&2
        return 1
    fi
    if ! grep -q "^Version: ${version//./\\.}[.+-]" "$dsc"; then
        echo "windows-qt: $(basename "$dsc") is not version $version" >&2
        return 1
    fi
    want=$(awk '/^Checksums-Sha256:/ {s = 1; next} s && /^ / {print $1, $3} s && !/^ / {s = 0}' "$dsc" |
        awk -v f="$(basename "$tarball")" '$2 == f {print $1}')
    have=$(sha256sum "$tarball" | cut -d' ' -f1)
    if [ -z "$want" ] || [ "$want" != "$have" ]; then
        echo "windows-qt: $(basename "$tarball") does not match its .dsc (expected ${want:-nothing}, got $have)" >&2
        return 1
    fi
    tar -C "$WORK/src/$package" -xf "$tarball"
    dir=$(find "$WORK/src/$package" -mindepth 1 -maxdepth 1 -type d | head -1)
    progress "$package: $(basename "$tarball") checked against $(basename "$dsc")"
    echo "$dir"
}

# run_logged NAME COMMAND...: runs a step with its output in a log, shown when it fails.
run_logged() {
    local name=$1
    shift
    if ! "$@" >"$WORK/$name.log" 2>&1; then
        tail -40 "$WORK/$name.log" >&2
        echo "windows-qt: $name failed (the log above)" >&2
        return 1
    fi
}

# build_with_progress DIR: ninja with its progress line on a terminal, a line every 10 % otherwise.
build_with_progress() {
    if [ -t 2 ]; then
        nice ninja -C "$1" -j "$JOBS" >&2
    else
        nice ninja -C "$1" -j "$JOBS" 2>&1 | awk '
            /^\[[0-9]+\/[0-9]+\]/ { split(substr($1, 2), a, "/"); p = int(a[1] * 10 / a[2]);
                                    if (p > shown) { shown = p; print "[windows-qt] " p * 10 "% built"; fflush() } next }
            { print }' >&2
        return "${PIPESTATUS[0]}"
    fi
}

progress "fetching the index of Debian's source packages"
run_logged apt-update apt-get "${APT_OPTS[@]}" update
# apt reports an archive it cannot reach as a warning only.
if ! ls "$WORK/apt/lists/"*_Sources* >/dev/null 2>&1; then
    grep -E '^(W|E):' "$WORK/apt-update.log" | head -5 >&2 || true
    echo "windows-qt: the index of Debian's source packages could not be fetched from $MIRROR" >&2
    exit 1
fi

if ! qt_cached; then
    progress "Qt $QT_VERSION: fetching Debian's qt6-base source"
    src=$(fetch_source qt6-base "$QT_VERSION")
    progress "Qt $QT_VERSION: configuring"
    run_logged qt-configure cmake -S "$src" -B "$WORK/qt" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
        -DCMAKE_INSTALL_PREFIX="$QT_STAGE" "${QT_OPTIONS[@]}"
    progress "Qt $QT_VERSION: building with $JOBS jobs"
    build_with_progress "$WORK/qt" || { echo "windows-qt: the Qt build failed" >&2; exit 1; }
    run_logged qt-install ninja -C "$WORK/qt" install
    rm -rf "$QT_PREFIX" "$WORK/qt" "$WORK/src/qt6-base"
    # The rename is what makes the entry count: until then it carries the temporary name.
    mv "$QT_STAGE" "$QT_PREFIX"
    progress "Qt $QT_VERSION: ready in $QT_PREFIX"
fi

if ! git2_cached; then
    progress "libgit2 $GIT2_VERSION: fetching Debian's libgit2, http-parser and pcre2 sources"
    git2_src=$(fetch_source libgit2 "$GIT2_VERSION")
    hp_src=$(fetch_source http-parser 2.9)
    pcre2_src=$(fetch_source pcre2 10.42)
    mkdir -p "$GIT2_STAGE/include" "$GIT2_STAGE/lib"
    x86_64-w64-mingw32-gcc-posix -O2 -c "$hp_src/http_parser.c" -o "$WORK/http_parser.o"
    x86_64-w64-mingw32-ar rcs "$GIT2_STAGE/lib/libhttp_parser.a" "$WORK/http_parser.o"
    cp "$hp_src/http_parser.h" "$GIT2_STAGE/include/"
    progress "libgit2 $GIT2_VERSION: building pcre2"
    run_logged pcre2-configure cmake -S "$pcre2_src" -B "$WORK/pcre2" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_INSTALL_PREFIX="$GIT2_STAGE" "${PCRE2_OPTIONS[@]}"
    run_logged pcre2-build nice ninja -C "$WORK/pcre2" -j "$JOBS" install
    progress "libgit2 $GIT2_VERSION: building libgit2"
    run_logged git2-configure cmake -S "$git2_src" -B "$WORK/git2" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_INSTALL_PREFIX="$GIT2_STAGE" "${GIT2_OPTIONS[@]}" \
        -DHTTP_PARSER_INCLUDE_DIR="$GIT2_STAGE/include" -DHTTP_PARSER_LIBRARY="$GIT2_STAGE/lib/libhttp_parser.a" \
        -DPCRE2_INCLUDE_DIR="$GIT2_STAGE/include" -DPCRE2_LIBRARY="$GIT2_STAGE/lib/libpcre2-8.a"
    run_logged git2-build nice ninja -C "$WORK/git2" -j "$JOBS" install
    rm -rf "$GIT2_PREFIX" "$GIT2_STAGE/share/doc"
    mv "$GIT2_STAGE" "$GIT2_PREFIX"
    progress "libgit2 $GIT2_VERSION: ready in $GIT2_PREFIX"
fi

progress "the Windows libraries are ready; the whole step took $((SECONDS - step_start)) s"
echo "$QT_PREFIX;$GIT2_PREFIX"
