# SPDX-License-Identifier: MIT
# Install rules and the Debian package.
#
#   cmake --install build --prefix /usr/local       # bin/, desktop entry, AppStream file, icons
#   cd build && cpack -G DEB                        # build/quillmere_<version>_<arch>.deb
include(GNUInstallDirs)

set(QUILLMERE_RESOURCES ${CMAKE_SOURCE_DIR}/src/resources)

install(TARGETS quillmere-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(QUILLMERE_BUILD_APP)
  install(TARGETS quillmere RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${QUILLMERE_RESOURCES}/${QUILLMERE_APP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${QUILLMERE_RESOURCES}/${QUILLMERE_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  foreach(side 16 24 32 48 64 128 256 512)
    install(FILES ${QUILLMERE_RESOURCES}/icons/${side}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${side}x${side}/apps
            RENAME ${QUILLMERE_APP_ID}.png)
  endforeach()
  install(FILES ${QUILLMERE_RESOURCES}/icons/${QUILLMERE_APP_ID}.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()
# The licence, where Debian looks for a package's copyright file.
install(FILES ${CMAKE_SOURCE_DIR}/cmake/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quillmere)

# ---- Debian package ----
set(CPACK_PACKAGE_NAME "quillmere")
set(CPACK_PACKAGE_VENDOR "Brackenholt")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small image converter and editor")
set(CPACK_PACKAGE_DESCRIPTION
    "Opens one JPEG, PNG, GIF, BMP, TIFF, ICO, ICNS, WebP, HEIF, AVIF or JPEG XL image at a time,\n"
    "rotates, flips, resizes and crops it, changes its resolution and converts it to another of\n"
    "the eight classic formats or saves it as AVIF or JPEG XL, with 20 steps of undo.\n"
    "quillmere-cli converts many files at once, in parallel.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # quillmere_1.0.0_amd64.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Brackenholt <packages@brackenholt.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION "graphics")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# The library packages the binaries link against, found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The toolbar's symbols are colour emoji; without this font they show as boxes.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-color-emoji")
set(CPACK_GENERATOR "DEB")
include(CPack)
