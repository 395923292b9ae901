# The Debian package: cpack -G DEB in a Release build (scripts/package.sh). Dependencies come from
# the binaries themselves (dpkg-shlibdeps); what the tools start at run time is declared by hand.
include(GNUInstallDirs)

set(QUORVEL_DEB_MAINTAINER "Quorvel developers <packaging@quorvel.org>")

# Debian asks every package for its copyright file and a compressed changelog in its doc folder; a
# package built from its own source (no Debian revision in the version) names it changelog.gz.
set(quorvel_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/quorvel)
configure_file(${PROJECT_SOURCE_DIR}/resources/debian/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.gz
  COMMAND gzip -9 -n -f -k ${PROJECT_BINARY_DIR}/debian/changelog
  DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog)
add_custom_target(quorvel_debian_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/resources/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
        DESTINATION ${quorvel_doc_dir})

# A manual page for each program, compressed as Debian keeps them.
foreach(page quorvel quorvel-cli)
  add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/debian/${page}.1.gz
    COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/resources/debian/${page}.1 > ${PROJECT_BINARY_DIR}/debian/${page}.1.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/resources/debian/${page}.1)
  list(APPEND quorvel_manual_pages ${PROJECT_BINARY_DIR}/debian/${page}.1.gz)
endforeach()
add_custom_target(quorvel_manual_pages ALL DEPENDS ${quorvel_manual_pages})
install(FILES ${quorvel_manual_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VENDOR "Quorvel")
set(CPACK_PACKAGE_CONTACT "${QUORVEL_DEB_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUORVEL_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Python tools and plugins run in python3; web pages are read and photographed with Chromium.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3, fonts-noto-cjk")
# The keyring library reaches the Secret Service through libsecret, which it loads only when present.
# An attached PDF's text comes from pdftotext; WebP pictures are read through Qt's image plugins.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "python3-psutil, chromium, chromium-driver, fonts-noto-color-emoji, qt6-translations-l10n, libsecret-1-0, poppler-utils, qt6-image-formats-plugins")
# CPack indents every line after the first itself.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "desktop AI agent with a Chinese interface
Quorvel sends the conversation to a chat-completions service and lets the
model use tools on the computer: files in a workspace, web pages, Python, the
shell, REST APIs, timers, system information, Python plugins and MCP servers.
Answers stream into a chat window as Markdown; quorvel-cli is the terminal
front end.")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
