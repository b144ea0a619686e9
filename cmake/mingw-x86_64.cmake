# Cross-build for 64-bit Windows with Debian's MinGW-w64 (package g++-mingw-w64-x86-64-posix):
#   cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake \
#         -DCMAKE_PREFIX_PATH=<Qt for MinGW x86-64> -DQUORLIN_QT_MAJOR=5
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QUORLIN_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
