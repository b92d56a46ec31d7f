# Cross-compiling for 64-bit Windows with mingw-w64. The -posix compilers, because the default
# thread model has no std::thread; every runtime linked in, so the binaries need no DLL of the
# toolchain beside them. Tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(HALVORAN_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${HALVORAN_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HALVORAN_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${HALVORAN_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${HALVORAN_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# A DLL that exports all its symbols must not export the runtimes linked into it as well.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--exclude-libs,ALL")
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
