# Cross build for 64-bit Windows with mingw-w64: the test build of the Windows sources for machines
# that refuse 32-bit programs (64-bit Wine runs there).
set(TW_MINGW_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
