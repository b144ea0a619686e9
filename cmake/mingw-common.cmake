# Shared part of the MinGW-w64 toolchain files: Debian's cross compilers, posix threads variant
# (std::thread and std::mutex need it), and a search that never finds the build machine's Qt.
# QUORLIN_MINGW_TRIPLE names the target before this file is included.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${QUORLIN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUORLIN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUORLIN_MINGW_TRIPLE}-windres)

# The Windows Qt is given with -DCMAKE_PREFIX_PATH; its prefix becomes a search root so that
# packages are looked up there and in the MinGW tree only.
set(CMAKE_FIND_ROOT_PATH /usr/${QUORLIN_MINGW_TRIPLE} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests run under Wine; CMakeLists.txt adds the DLL search path it needs.
find_program(QUORLIN_WINE NAMES wine)
if(QUORLIN_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORLIN_WINE})
endif()
