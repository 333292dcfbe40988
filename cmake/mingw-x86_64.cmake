# Cross build for 64-bit Windows with MinGW-w64. Tests run under Wine's 64-bit
# loader: the plain wine command is the 32-bit one.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
