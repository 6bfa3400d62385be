# 32-bit ARM, hard float (Debian armhf): 32-bit size_t, long and time_t.
#   cmake --preset armhf
set(CMAKE_SYSTEM_PROCESSOR arm)
set(ZORV_TRIPLE arm-linux-gnueabihf)
set(ZORV_QEMU qemu-arm)
set(ZORV_DEB_ARCH armhf)
include(${CMAKE_CURRENT_LIST_DIR}/cross-debian.cmake)
