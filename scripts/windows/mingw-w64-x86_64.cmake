# Cross build for 64-bit Windows with Debian's MinGW-w64 (the POSIX-threads
# flavour of GCC, so that std::thread and std::mutex are there).
#
# TAVRO_WINDOWS_DEPS names the folder of the libraries built by
# scripts/windows/deps.sh; zlib comes from the MinGW sysroot itself.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_SYSTEM_VERSION 10.0)

set(tavro_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${tavro_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${tavro_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${tavro_triple}-windres)
set(CMAKE_AR ${tavro_triple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${tavro_triple}-ranlib CACHE FILEPATH "")

list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TAVRO_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${tavro_triple})
if(TAVRO_WINDOWS_DEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${TAVRO_WINDOWS_DEPS})
  set(ENV{PKG_CONFIG_LIBDIR} "${TAVRO_WINDOWS_DEPS}/lib/pkgconfig:/usr/${tavro_triple}/lib/pkgconfig")
else()
  set(ENV{PKG_CONFIG_LIBDIR} "/usr/${tavro_triple}/lib/pkgconfig")
endif()
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
# Every library is static, so pkg-config must name what each one needs.
set(PKG_CONFIG_ARGN --static)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# A static libz.a exists beside the import library; prefer archives so the
# programs need no DLL but the system's.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a .dll.a .lib)

# Windows 10 is the floor: the APIs used (CNG, known folders, the wide file
# functions) and Asio's need for Windows 7 or later both fit under it.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
# Self-contained programs: the C and C++ runtimes and winpthreads linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
