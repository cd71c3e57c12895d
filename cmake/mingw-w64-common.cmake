# What the 32- and 64-bit mingw-w64 toolchain files share; they set triple.
set(CMAKE_SYSTEM_NAME Windows)
# The posix-threads variant, when installed, is the one whose libstdc++ has
# everything; the default names serve otherwise.
find_program(CMAKE_CXX_COMPILER NAMES ${triple}-g++-posix ${triple}-g++ REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${triple}-gcc-posix ${triple}-gcc REQUIRED)
# Compiles the programs' resources (the application manifest).
find_program(CMAKE_RC_COMPILER NAMES ${triple}-windres REQUIRED)
set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# One tarnel.exe that runs without the compiler's DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
# zlib too: its static library, not the import library of a zlib1.dll.
set(ZLIB_USE_STATIC_LIBS ON)
