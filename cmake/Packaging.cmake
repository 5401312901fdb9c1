# Installation (GNUInstallDirs) and the Debian package (CPack DEB).
#
# An installed copy keeps no files beside the executable: patchinit.txt is a
# template under share/velko that the program copies into the per-user data
# folder when its own folder is not writable (windows/programdir.cpp).

install(TARGETS velko RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES data/patchinit.txt DESTINATION ${CMAKE_INSTALL_DATADIR}/velko)
install(FILES data/velko.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES data/velko.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 16 22 24 32 48 64 128 256)
  install(FILES data/icons/hicolor/${size}x${size}/apps/velko.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES data/icons/hicolor/scalable/apps/velko.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The metainfo names the release; keep it in step with the project version.
file(READ ${PROJECT_SOURCE_DIR}/data/velko.metainfo.xml _velko_metainfo)
if(NOT _velko_metainfo MATCHES "<release version=\"${PROJECT_VERSION}\"")
  message(WARNING "data/velko.metainfo.xml has no <release> for version ${PROJECT_VERSION}")
endif()
unset(_velko_metainfo)

set(VELKO_PACKAGE_MAINTAINER "Velko maintainers <maintainers@users.noreply.c-seed-b0602932.example>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME velko)
set(CPACK_PACKAGE_VENDOR "Velko")
set(CPACK_PACKAGE_CONTACT "${VELKO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "Velko edits the sounds of a multi-part MIDI synthesizer that accepts\n\
Roland-format data-set system-exclusive messages: oscillator wave, two LFOs,\n\
a filter with its envelope, the amplitude envelope, poly/mono and portamento.\n\
Every committed edit is sent at once to the chosen MIDI output (ALSA\n\
sequencer or JACK).")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELKO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Library dependencies come from the built executable itself.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_GENERATOR DEB)
include(CPack)
