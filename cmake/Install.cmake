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

set(TARVEX_LINUX_DIR ${CMAKE_SOURCE_DIR}/share/linux)
install(FILES ${TARVEX_LINUX_DIR}/tarvex.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${TARVEX_LINUX_DIR}/org.tarvex.Tarvex.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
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
set(CPACK_PACKAGE_CONTACT "Microprobe laboratory staff <microprobe@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Usage database and usage log of an electron-microprobe laboratory")
set(CPACK_PACKAGE_DESCRIPTION
    "Tarvex keeps one record for every run on the instrument, works out the hours of use for billing, "
    "moves records to and from exchange files and keeps a log of what it reports.")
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
                   $<TARGET_EXISTS:tarvex-cli> "${TARVEX_ICON_SIZES}")
  add_test(NAME debian_package
           COMMAND sh ${CMAKE_SOURCE_DIR}/tests/install/check-package.sh ${CMAKE_CPACK_COMMAND} ${CMAKE_BINARY_DIR}
                   $<TARGET_EXISTS:tarvex-cli>)
  # 77: a tool the check needs is not installed (scripts/install-deps.sh installs them).
  set_tests_properties(install_tree PROPERTIES LABELS install SKIP_RETURN_CODE 77 TIMEOUT 300)
  set_tests_properties(debian_package PROPERTIES LABELS "install;package" SKIP_RETURN_CODE 77 TIMEOUT 600)
endif()
