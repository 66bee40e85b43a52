# The Windows build with the window: the cross build of mingw-w64-x86_64.cmake, which also finds
# the libraries built for Windows by scripts/windows-qt.sh (Qt, libgit2), given as a list:
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64-gui.cmake \
#         -DTWINFOLD_WINDOWS_LIBS="$(scripts/windows-qt.sh --print)" \
#         -DTWINFOLD_HOST_EMBED_ZLIB=build/i18n/twinfold-embed-zlib \
#         -DTWINFOLD_HOST_SVG_TO_PNG=build/tools/twinfold-svg-png
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake)

set(TWINFOLD_WINDOWS_LIBS "" CACHE STRING "Prefixes of the libraries built for Windows")
# The compiler checks run this file again in a project of their own: they get the list too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TWINFOLD_WINDOWS_LIBS)
list(APPEND CMAKE_FIND_ROOT_PATH ${TWINFOLD_WINDOWS_LIBS})
list(APPEND CMAKE_PREFIX_PATH ${TWINFOLD_WINDOWS_LIBS})
