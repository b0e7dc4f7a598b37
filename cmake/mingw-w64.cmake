# What the two mingw-w64 toolchain files share: the cross compilers of TW_MINGW_PROCESSOR
# (i686 or x86_64). The -win32 compilers: their C++ runtime takes its locks and thread-locals
# from Windows itself, set up when the module loads, where the -posix ones link a POSIX thread
# layer that makes a lock with malloc on its first use (in the runtime's out-of-memory path
# too) and imports functions Windows XP lacks. They have no std::thread: the Xtra starts its
# threads through the platform layer, and the tests through tests/support/test_thread.h.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${TW_MINGW_PROCESSOR})
set(CMAKE_C_COMPILER ${TW_MINGW_PROCESSOR}-w64-mingw32-gcc-win32)
set(CMAKE_CXX_COMPILER ${TW_MINGW_PROCESSOR}-w64-mingw32-g++-win32)
set(CMAKE_RC_COMPILER ${TW_MINGW_PROCESSOR}-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${TW_MINGW_PROCESSOR}-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Test programs run under Wine, with the project's own prefix (see scripts/wine-run).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
