# Cross build for 64-bit Windows with Debian's mingw-w64
# (the -posix compilers, whose std::thread and std::mutex work).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# FO_QT_MINGW: a Qt built for MinGW (scripts/build-qt-mingw.sh), searched like the sysroot.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${FO_QT_MINGW})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES FO_QT_MINGW)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests run under wine through CTest.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run")
