# `cpack -G DEB` in a build directory: one Debian package, ws-sysadmin, for
# the build's architecture (a cross build's toolchain names it in
# ZORV_DEB_ARCH), from the install tree under /usr: the plug-in and its
# service descriptor, wshost with its systemd unit and the stand-in
# libraries and tools, the console, wsadmin with its man page and
# completion, and the Ansible collection.

set(ZORV_DEB_NAME ws-sysadmin)
if(NOT ZORV_DEB_ARCH)
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE ZORV_DEB_ARCH
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE dpkg_result)
  if(NOT dpkg_result EQUAL 0)
    set(ZORV_DEB_ARCH amd64)
  endif()
endif()

# The unit, the system user's creation and the files Debian asks of every
# package (copyright, a compressed changelog).
install(FILES packaging/wshost.service DESTINATION lib/systemd/system)
install(FILES packaging/copyright DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${ZORV_DEB_NAME})
set(changelog ${CMAKE_BINARY_DIR}/packaging/changelog)
file(WRITE ${changelog}
  "${ZORV_DEB_NAME} (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
  "  * Built from the SysAdmin sources.\n\n"
  " -- SysAdmin maintainers <maintainers@sysadmin.invalid>  Mon, 04 Jan 2027 00:00:00 +0000\n")
execute_process(COMMAND gzip -9nf ${changelog} RESULT_VARIABLE gzip_result)
if(NOT gzip_result EQUAL 0)
  message(FATAL_ERROR "gzip ${changelog} failed")
endif()
install(FILES ${changelog}.gz DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${ZORV_DEB_NAME})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${ZORV_DEB_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "SysAdmin maintainers <maintainers@sysadmin.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "SysAdmin web services for an embedded Linux controller")
set(CPACK_PACKAGE_DESCRIPTION
    "The SysAdmin plug-in service library with the web-services host wshost\n"
    "(a systemd unit), the wsadmin command-line client, the browser console\n"
    "and the Ansible collection.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${ZORV_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# What Debian 12 ships the libraries as (dpkg-shlibdeps cannot read a cross
# build's objects); Crypto++ is linked in (cmake/CryptoPP.cmake).
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6 (>= 2.36), libstdc++6 (>= 12), libgcc-s1, libexpat1 (>= 2.5), zlib1g, libdeflate0, libmicrohttpd12, libcurl4, adduser")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3, ansible-core")
# The libraries are the host's own (it loads them from <its directory>/../lib),
# not for other packages; the two with versioned names are listed in shlibs,
# and the ldconfig trigger keeps the cache current.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/postinst
                                       ${PROJECT_SOURCE_DIR}/packaging/triggers
                                       ${PROJECT_SOURCE_DIR}/packaging/shlibs)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/compress-man.cmake)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
