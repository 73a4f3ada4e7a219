# SPDX-License-Identifier: MIT
# Install rules and the Debian package.
#
#   cmake --install build --prefix /usr/local       # bin/, desktop entry, AppStream file, icons
#   cd build && cpack -G DEB                        # build/quillmere_<version>_<arch>.deb
include(GNUInstallDirs)

set(QUILLMERE_RESOURCES ${CMAKE_SOURCE_DIR}/src/resources)

install(TARGETS quillmere-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The codec modules, private to the programs, which look for them in lib/<triplet>/quillmere/
# beside their own folder (codec_modules.cpp); no search path is written into any binary.
if(QUILLMERE_CODEC_MODULES)
  list(TRANSFORM PLUME_MODULES PREPEND plume- OUTPUT_VARIABLE QUILLMERE_MODULE_TARGETS)
  install(TARGETS ${QUILLMERE_MODULE_TARGETS} LIBRARY DESTINATION ${QUILLMERE_MODULE_SUBDIR})
endif()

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
# The licence and the changelog, where Debian looks for a package's copyright file and
# changelog; the manual pages; bash completion where bash-completion loads it on demand.
install(FILES ${CMAKE_SOURCE_DIR}/cmake/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quillmere)
# Debian wants these compressed, without a time stamp or name in the gzip header (-n), so the
# package is the same bytes whenever it is built.
find_program(QUILLMERE_GZIP gzip REQUIRED)
set(QUILLMERE_GZIPPED)
foreach(pair "cmake/changelog;changelog" "src/resources/man/quillmere.1;quillmere.1"
             "src/resources/man/quillmere-cli.1;quillmere-cli.1")
  list(GET pair 0 source)
  list(GET pair 1 name)
  set(plain ${CMAKE_BINARY_DIR}/doc/${name})
  add_custom_command(OUTPUT ${plain}.gz
                     COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/${source} ${plain}
                     COMMAND ${QUILLMERE_GZIP} -9nf ${plain}
                     DEPENDS ${CMAKE_SOURCE_DIR}/${source} VERBATIM)
  list(APPEND QUILLMERE_GZIPPED ${plain}.gz)
endforeach()
add_custom_target(quillmere_docs ALL DEPENDS ${QUILLMERE_GZIPPED})
install(FILES ${CMAKE_BINARY_DIR}/doc/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quillmere)
install(FILES ${CMAKE_BINARY_DIR}/doc/quillmere-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
if(QUILLMERE_BUILD_APP)
  install(FILES ${CMAKE_BINARY_DIR}/doc/quillmere.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES ${QUILLMERE_RESOURCES}/completion/quillmere-cli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# ---- Debian package ----
set(CPACK_PACKAGE_NAME "quillmere")
set(CPACK_PACKAGE_VENDOR "Brackenholt")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small image converter and editor")
# Debian's extended description: lines of at most 80 characters.
set(CPACK_PACKAGE_DESCRIPTION
    "Opens one JPEG, PNG, GIF, BMP, TIFF, ICO, ICNS, WebP, HEIF, AVIF or JPEG XL\n"
    "image at a time, rotates, flips, resizes and crops it, changes its resolution\n"
    "and converts it to another of the eight classic formats or saves it as AVIF\n"
    "or JPEG XL, with 20 steps of undo.\n"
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
# Qt's own translations (standard buttons of dialogs) in the user's language.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-color-emoji, qt6-translations-l10n")
set(CPACK_GENERATOR "DEB")
include(CPack)
