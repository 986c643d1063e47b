# Installs Tarvex as a Linux desktop program and packages it for Debian.
# Included at the end of the top-level CMakeLists.txt, so that every
# executable target is known here.
include(GNUInstallDirs)

# The program finds the installed sample at ../share/tarvex/sample from its
# own folder (installedSampleDir), so the two folders keep their usual names.
if(NOT CMAKE_INSTALL_BINDIR STREQUAL "bin" OR NOT CMAKE_INSTALL_DATADIR STREQUAL "share")
  message(WARNING "Tarvex looks for its sample in ../share/tarvex/sample beside bin/; "
                  "CMAKE_INSTALL_BINDIR=${CMAKE_INSTALL_BINDIR} CMAKE_INSTALL_DATADIR=${CMAKE_INSTALL_DATADIR} break that")
endif()

install(TARGETS tarvex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/share/man/tarvex.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
if(TARGET tarvex-cli)
  install(TARGETS tarvex-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_SOURCE_DIR}/share/man/tarvex-cli.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The release the metainfo and the package's changelog name.
set(TARVEX_RELEASE_DATE 2026-12-17)
set(TARVEX_MAINTAINER "Microprobe laboratory staff <microprobe@localhost>")

set(TARVEX_LINUX_DIR ${CMAKE_SOURCE_DIR}/share/linux)
install(FILES ${TARVEX_LINUX_DIR}/tarvex.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${TARVEX_LINUX_DIR}/org.tarvex.Tarvex.metainfo.xml.in ${CMAKE_BINARY_DIR}/share/org.tarvex.Tarvex.metainfo.xml
               @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/share/org.tarvex.Tarvex.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# /usr/share/doc/tarvex as Debian has it: the copyright and a changelog in
# Debian's format, compressed to the maximum and without a time stamp.
execute_process(COMMAND date -u -R -d "${TARVEX_RELEASE_DATE} 12:00:00" OUTPUT_VARIABLE TARVEX_CHANGELOG_DATE
                OUTPUT_STRIP_TRAILING_WHITESPACE)
configure_file(${CMAKE_SOURCE_DIR}/share/doc/changelog.in ${CMAKE_BINARY_DIR}/share/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/share/changelog.gz
                   COMMAND gzip -9 -n -c ${CMAKE_BINARY_DIR}/share/changelog > ${CMAKE_BINARY_DIR}/share/changelog.gz
                   DEPENDS ${CMAKE_BINARY_DIR}/share/changelog VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/share/changelog.gz)
install(FILES ${CMAKE_SOURCE_DIR}/share/doc/copyright ${CMAKE_BINARY_DIR}/share/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tarvex)
install(FILES ${TARVEX_LINUX_DIR}/icons/tarvex.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# Rendered from tarvex.svg by scripts/render-icons.sh.
set(TARVEX_ICON_SIZES 16 24 32 48 64 128 256)
foreach(size IN LISTS TARVEX_ICON_SIZES)
  install(FILES ${TARVEX_LINUX_DIR}/icons/tarvex-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME tarvex.png)
endforeach()
install(DIRECTORY ${CMAKE_SOURCE_DIR}/sample/ DESTINATION ${CMAKE_INSTALL_DATADIR}/tarvex/sample)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvex)
set(CPACK_PACKAGE_VENDOR "Electron-microprobe laboratory")
set(CPACK_PACKAGE_CONTACT "${TARVEX_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Usage database and usage log of an electron-microprobe laboratory")
# One string: separate arguments would make a CMake list, joined with ";".
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Tarvex keeps one record for every run on the instrument, works out the hours of use for billing, "
       "turns them into charges with a rate table, finds overlapping runs and forgotten stops, shows the use "
       "in charts, records runs as they happen with the command line tarvex-cli, moves records to and from "
       "exchange files and keeps a log of what it reports.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt loads its platform plugins at run time: no linked library names them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
include(CPack)

if(TARVEX_BUILD_TESTS)
  add_test(NAME install_tree
           COMMAND sh ${CMAKE_SOURCE_DIR}/tests/install/check-install.sh ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR}
                   $<TARGET_EXISTS:tarvex-cli> "${TARVEX_ICON_SIZES}" ${PROJECT_VERSION} ${TARVEX_RELEASE_DATE})
  add_test(NAME debian_package
           COMMAND sh ${CMAKE_SOURCE_DIR}/tests/install/check-package.sh ${CMAKE_CPACK_COMMAND} ${CMAKE_BINARY_DIR}
                   $<TARGET_EXISTS:tarvex-cli> ${PROJECT_VERSION})
  # 77: a tool the check needs is not installed (scripts/install-deps.sh installs them).
  set_tests_properties(install_tree PROPERTIES LABELS install SKIP_RETURN_CODE 77 TIMEOUT 300)
  set_tests_properties(debian_package PROPERTIES LABELS "install;package" SKIP_RETURN_CODE 77 TIMEOUT 600)
endif()
