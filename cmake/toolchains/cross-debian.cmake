# Shared part of the Debian cross toolchains: ZORV_TRIPLE names the GNU
# triplet (arm-linux-gnueabihf, aarch64-linux-gnu) and ZORV_QEMU the user-mode
# emulator (qemu-arm, qemu-aarch64). The compilers come from
# crossbuild-essential-<arch>, the libraries from the architecture's multiarch
# -dev packages (dpkg --add-architecture <arch>; scripts/setup-deps.sh --cross
# <arch> installs them): headers in /usr/include, objects in
# /usr/lib/<triplet>.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${ZORV_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ZORV_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${ZORV_TRIPLE})

# Search only the target's multiarch directories for libraries and packages,
# the build machine's for programs (python3, node, clang-format).
set(CMAKE_FIND_ROOT_PATH /usr/${ZORV_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(CMAKE_IGNORE_PREFIX_PATH /usr/lib/x86_64-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${ZORV_TRIPLE}/pkgconfig:/usr/share/pkgconfig)

# The tests (and gtest_discover_tests) run the target's programs through
# user-mode QEMU, loaded from the multiarch directories (/lib/<triplet>,
# /usr/lib/<triplet>) by the multiarch libc6:<arch>. Not with -L
# /usr/<triplet>: its loader would pair with the multiarch libc of another
# Debian revision, and threads crash.
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZORV_QEMU} -L /)
