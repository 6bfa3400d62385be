# Crypto++ as the target zorv_cryptopp, linked from its static archive
# (Debian ships it position-independent, for every architecture). Linked
# shared, its 30,000 symbol relocations against itself were most of the
# dynamic loader's work when wshost starts; linked in, each program and
# library binds the parts it uses inside itself, and --exclude-libs keeps
# them out of the exported symbols (the plug-in's version script does the
# same for its own).
find_package(PkgConfig REQUIRED)
pkg_check_modules(CRYPTOPP REQUIRED libcrypto++)
find_library(ZORV_CRYPTOPP_ARCHIVE NAMES libcrypto++.a HINTS ${CRYPTOPP_LIBRARY_DIRS} REQUIRED)
add_library(zorv_cryptopp INTERFACE)
target_include_directories(zorv_cryptopp SYSTEM INTERFACE ${CRYPTOPP_INCLUDE_DIRS})
target_link_libraries(zorv_cryptopp INTERFACE ${ZORV_CRYPTOPP_ARCHIVE} Threads::Threads)
target_link_options(zorv_cryptopp INTERFACE LINKER:--exclude-libs,libcrypto++.a LINKER:--gc-sections)
