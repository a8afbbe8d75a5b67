# Big-endian IBM Z Linux (g++-s390x-linux-gnu); tests under qemu-s390x.
set(BMPWRIGHT_CROSS_TRIPLE s390x-linux-gnu)
set(BMPWRIGHT_CROSS_CPU s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
