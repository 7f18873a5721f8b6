# Cross-compiling for Windows with Debian's mingw-w64; the per-architecture
# files set CMAKE_SYSTEM_PROCESSOR first.
# The posix thread model: the C++ library's threads and mutexes need it.
set(CMAKE_SYSTEM_NAME Windows)
set(TIVREN_MINGW_TRIPLET ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32)

set(CMAKE_C_COMPILER ${TIVREN_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TIVREN_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TIVREN_MINGW_TRIPLET}-windres)
set(CMAKE_DLLTOOL ${TIVREN_MINGW_TRIPLET}-dlltool)

set(CMAKE_FIND_ROOT_PATH /usr/${TIVREN_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Header-only libraries of the build machine that need nothing from it at run time.
set(TIVREN_STB_INCLUDE_DIR /usr/include/stb CACHE PATH "stb_image.h")
