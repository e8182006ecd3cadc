# Cross-build for 64-bit Windows with the MinGW-w64 compilers of the posix thread model
# (the win32 model lacks std::thread and std::mutex), windres as the resource compiler:
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KODR_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${KODR_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KODR_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KODR_MINGW_TRIPLE}-windres)
set(CMAKE_OBJDUMP ${KODR_MINGW_TRIPLE}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${KODR_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The binaries carry their C++ runtime and thread library inside, so they run from any
# folder (and under Wine) without the compiler's DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
