# 64-bit ARM (Debian arm64).
#   cmake --preset arm64
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ZORV_TRIPLE aarch64-linux-gnu)
set(ZORV_QEMU qemu-aarch64)
set(ZORV_DEB_ARCH arm64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-debian.cmake)
