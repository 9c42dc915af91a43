# What `cmake --install build --prefix DIR` puts into DIR, and the Debian
# package cpack makes of it (`cd build && cpack` writes sorvane_<version>_<arch>.deb).
#
#   bin/sorvane
#   share/sorvane/Factory Settings/<version>/AutoConfig/   the signed audio auto-configuration
#   share/sorvane/Factory Settings/<version>/Default Settings/   the settings a first start imports
#   share/sorvane/Documentation/                         README.md, docs/ and "Sorvane 2 Manual.pdf"
#   share/applications/sorvane.desktop
#   share/icons/hicolor/64x64/apps/sorvane.png             the window icon the build draws
#
# The folders are fixed, not GNUInstallDirs' cache entries: the program finds
# its installation data as <prefix>/share/sorvane from its own place,
# <prefix>/bin, and a program moved elsewhere would not find it.

set(SORVANE_INSTALL_DATA "share/sorvane")

install(TARGETS sorvane RUNTIME DESTINATION bin)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/AutoConfig
        DESTINATION "${SORVANE_INSTALL_DATA}/Factory Settings/${PROJECT_VERSION}")
install(DIRECTORY "${PROJECT_SOURCE_DIR}/resources/Default Settings"
        DESTINATION "${SORVANE_INSTALL_DATA}/Factory Settings/${PROJECT_VERSION}")
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${SORVANE_INSTALL_DATA}/Documentation)
# The manual the build sets from them (app/CMakeLists.txt), when it can.
if(SORVANE_MANUAL)
  install(FILES "${SORVANE_MANUAL}" DESTINATION ${SORVANE_INSTALL_DATA}/Documentation)
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${SORVANE_INSTALL_DATA}/Documentation/docs
        FILES_MATCHING PATTERN "*.md")
install(FILES ${PROJECT_SOURCE_DIR}/app/sorvane.desktop DESTINATION share/applications)
# The window icon, drawn by the resource compiler's picture generator from
# resources/source/pictures.xml (ICON 128, 64 x 64).
install(FILES ${PROJECT_BINARY_DIR}/resources/compiled/ICON/128.png
        DESTINATION share/icons/hicolor/64x64/apps RENAME sorvane.png)

# ---- the Debian package ------------------------------------------------------
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "sorvane")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Halcyra")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "DJ performance application")
set(CPACK_PACKAGE_DESCRIPTION
    "A music collection with a browser, decks with tempo and key control, sync, a four-channel mixer, effects, recording, Icecast broadcasting, timecode vinyl, MIDI and HID controllers and a skinned window, on JACK or ALSA.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Sorvane developers <sorvane@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# The shared libraries the program links, as dpkg-shlibdeps (dpkg-dev) finds
# them. What it loads or starts by name is declared by hand: the Jack client
# library (opened when the audio devices are listed; without it there are
# no Jack devices) and xdg-open (documents and web addresses).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The MP4 and WMA readers load libavformat, libavcodec and libswresample by
# name when the first such file opens (LibavLibrary.cpp): a dependency
# dpkg-shlibdeps cannot see, declared here with the versions built against.
pkg_check_modules(SORVANE_LIBAV_PACKAGES REQUIRED libavformat libavcodec libswresample)
set(sorvane_libav_depends "")
foreach(library IN ITEMS avformat avcodec swresample)
  string(REGEX MATCH "^[0-9]+" major "${SORVANE_LIBAV_PACKAGES_lib${library}_VERSION}")
  list(APPEND sorvane_libav_depends "lib${library}${major}")
endforeach()
list(JOIN sorvane_libav_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libjack-jackd2-0 | libjack-0.125, xdg-utils")
# A CJK font: titles in those scripts draw from it (the skin's DejaVu has
# none of their glyphs).
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "jackd2, fonts-noto-cjk | fonts-wqy-microhei")
include(CPack)
