# 64-bit Arm Linux (g++-aarch64-linux-gnu); tests under qemu-aarch64.
set(BMPWRIGHT_CROSS_TRIPLE aarch64-linux-gnu)
set(BMPWRIGHT_CROSS_CPU aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
