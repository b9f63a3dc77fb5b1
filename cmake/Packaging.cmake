# What an installation holds beside the programs (man pages, shell completion, the user guide) and the
# Debian package made from it with CPack (the window, its menu entry, metainfo and icons come from app/ and
# desktop/): "cpack -G DEB" in the build folder, or scripts/package.sh.
include(GNUInstallDirs)

set(TORVANE_PACKAGE_MAINTAINER "Torvane maintainers <maintainers@torvane.example>" CACHE STRING
    "Maintainer named in the Debian package")

install(TARGETS torvane-cli dkvpack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Man pages: the sources in docs/man, readable as they stand (man -l), with the project's version put into
# their title line whatever the source says (a test keeps the sources in step), compressed as Debian keeps them.
set(_torvane_man_pages torvane.1 torvane-cli.1 dkvpack.1)
set(_torvane_man_outputs)
foreach(page ${_torvane_man_pages})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/man/${page})
    file(READ ${CMAKE_SOURCE_DIR}/docs/man/${page} _torvane_man_text)
    string(REGEX REPLACE "^(\\.TH [^\n]* \"Torvane )[^\"]*\"" "\\1${PROJECT_VERSION}\"" _torvane_man_text
           "${_torvane_man_text}")
    file(WRITE ${CMAKE_BINARY_DIR}/man/${page}.new "${_torvane_man_text}")
    configure_file(${CMAKE_BINARY_DIR}/man/${page}.new ${CMAKE_BINARY_DIR}/man/${page} COPYONLY)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.gz
        COMMAND sh -c "gzip -9nc '${CMAKE_BINARY_DIR}/man/${page}' > '${CMAKE_BINARY_DIR}/man/${page}.gz'"
        DEPENDS ${CMAKE_BINARY_DIR}/man/${page}
        VERBATIM)
    list(APPEND _torvane_man_outputs ${CMAKE_BINARY_DIR}/man/${page}.gz)
endforeach()
# The Debian changelog, compressed the same way.
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
    COMMAND sh -c "gzip -9nc '${CMAKE_SOURCE_DIR}/packaging/debian/changelog' > '${CMAKE_BINARY_DIR}/packaging/changelog.gz'"
    DEPENDS ${CMAKE_SOURCE_DIR}/packaging/debian/changelog
    VERBATIM)
add_custom_target(torvane_docs ALL DEPENDS ${_torvane_man_outputs} ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${_torvane_man_outputs} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# bash completion: one script for both programs, found by either name when bash-completion loads it.
set(_torvane_completions ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES tools/completion/torvane-cli.bash DESTINATION ${_torvane_completions} RENAME torvane-cli)
install(FILES tools/completion/torvane-cli.bash DESTINATION ${_torvane_completions} RENAME dkvpack)

install(FILES docs/user-guide.md packaging/debian/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/torvane)

# The Debian package. It holds every installed file of the default component and the udev rule where
# packaged rules go (a plain "cmake --install" puts the rule into TORVANE_UDEV_RULES_DIR instead).
set(CPACK_PACKAGE_NAME torvane)
set(CPACK_PACKAGE_VENDOR "Torvane")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TORVANE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "update and configure the K27 GPS and radar car unit over USB")
# The extended description (CPack puts the summary in front): lines of at most 80 characters.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "Torvane finds the K27 unit on the USB bus, shows the date of the data it"
    "carries, writes a .dkv database package into its flash with progress, looks"
    "up and downloads the newest package, lets the user choose provinces and"
    "edits the unit's settings."
    "."
    "The package holds the torvane desktop tool with its menu entry, the"
    "torvane-cli command line, the dkvpack package builder and the udev rule that"
    "lets the user at the seat open the unit.")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CMAKE_BINARY_DIR};Torvane;Unspecified;/"
    "${CMAKE_BINARY_DIR};Torvane;udev_package;/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's Chinese texts (the province question and dialog, the settings' error texts) need a CJK font.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "udev, fonts-noto-cjk | fonts-wqy-microhei")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/debian/postinst
    ${CMAKE_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
