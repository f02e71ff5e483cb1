# Cross build for 64-bit Windows with Debian's MinGW-w64 compilers. The posix
# thread model is required: the win32 one has no std::mutex or std::thread.
#
# Used by scripts/check-windows.sh, which compiles the core against Debian's Qt
# 5 headers (there is no Windows build of Qt to link against here) and links
# only the Qt-free smoke program.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KYREX_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KYREX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KYREX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KYREX_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KYREX_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Packages from the host too: Qt 5 comes as Debian's CMake files.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
