# What `cmake --install` puts under the prefix, and the Debian package made
# from the same install rules (`cpack -G DEB`, see scripts/package).
include(GNUInstallDirs)
# Installing and packaging take what is built; they never build the tests and
# benchmarks first (scripts/package builds only what is installed).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

set(TOV_APP_ID example.tarvikengineering.TovDeviceInterface)
# The version the program shows (--version, About): the first three parts.
set(TOV_SHOWN_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH})
# The simulator reaches no update/ code, so it is told the text directly; the
# package test checks that both programs and the package agree.
target_compile_definitions(tov-adapter-sim PRIVATE TOV_SHOWN_VERSION="${TOV_SHOWN_VERSION}")
target_compile_definitions(tov-cli PRIVATE TOV_SHOWN_VERSION="${TOV_SHOWN_VERSION}")
# udev reads rules below the prefix's lib/, never below a multiarch libdir.
set(TOV_UDEV_RULES_DIR lib/udev/rules.d CACHE STRING "udev rules folder, relative to the install prefix")

install(TARGETS tov-device-interface tov-adapter-sim tov-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES "${CMAKE_SOURCE_DIR}/data/Canon EF Lens List.txt"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/tov-device-interface)

# Desktop integration.
install(FILES data/${TOV_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES data/${TOV_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES data/icons/tov-device-interface.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# The PNG sizes are rendered from the drawing by scripts/render-icons.
install(DIRECTORY data/icons/hicolor/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor
        FILES_MATCHING PATTERN "*.png")

# Manual pages carry the build's version and are installed compressed, as
# man-db and Debian expect.
find_program(TOV_GZIP gzip REQUIRED)
set(man_pages)
foreach(page tov-device-interface tov-adapter-sim tov-cli)
  set(VERSION ${TOV_SHOWN_VERSION})
  configure_file(data/man/${page}.1 ${CMAKE_BINARY_DIR}/man/${page}.1 @ONLY)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.1.gz
                     COMMAND ${TOV_GZIP} -9nkf ${CMAKE_BINARY_DIR}/man/${page}.1
                     DEPENDS ${CMAKE_BINARY_DIR}/man/${page}.1
                     COMMENT "Compressing the manual page ${page}(1)")
  list(APPEND man_pages ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
endforeach()
add_custom_target(tov_man_pages ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES data/completion/tov-device-interface data/completion/tov-adapter-sim data/completion/tov-cli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES data/udev/70-tov-device-interface.rules DESTINATION ${TOV_UDEV_RULES_DIR})
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tov-device-interface)

# The Debian package. Its dependencies come from the libraries the installed
# programs link (dpkg-shlibdeps), so a sanitizer build's package names the
# sanitizer runtimes too; scripts/package builds a release tree for users.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tov-device-interface)
set(CPACK_PACKAGE_VERSION ${TOV_SHOWN_VERSION})
set(CPACK_PACKAGE_VENDOR "Tarvik Engineering")
set(CPACK_PACKAGE_CONTACT "Tarvik Engineering <support@tarvikengineering.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "control an LC-540 Lens Adapter and its lens over a serial port")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "TOV Device Interface finds an LC-540 Lens Adapter on the serial ports and
baud rates, identifies it and the lens attached to it, and moves the lens's
focus, aperture and power zoom from sliders and keyboard shortcuts. It keeps
a debug log of all device traffic, updates the adapter's firmware library
and offers a manufacturing mode driven by command files.
.
The package also holds tov-cli, a command-line client of the program's
control API, tov-adapter-sim, a simulated adapter on a pseudo-terminal, and
a udev rule that lets the logged-in user open the USB
serial converters the adapter is reached through.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tarvik Engineering <support@tarvikengineering.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.tarvikengineering.example/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The report review shows its text in Inconsolata (a monospace face without it).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-inconsolata")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "socat")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
