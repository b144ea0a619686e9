# Cross-build for 32-bit Windows with Debian's MinGW-w64 (package g++-mingw-w64-i686-posix):
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
#         -DCMAKE_PREFIX_PATH=<Qt for MinGW i686> -DQUORLIN_QT_MAJOR=5
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QUORLIN_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
