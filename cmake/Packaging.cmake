# Installation (GNUInstallDirs) and the Debian package (CPack DEB).
#
# An installed copy keeps no files beside the executable: patchinit.txt is a
# template under share/velko that the program copies into the per-user data
# folder when its own folder is not writable (windows/programdir.cpp).

install(TARGETS velko RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES data/patchinit.txt DESTINATION ${CMAKE_INSTALL_DATADIR}/velko)
install(FILES data/velko.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES data/velko.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# The type of .syx files, for file dialogs and the desktop's "open with".
install(FILES data/velko-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME velko.xml)
foreach(size 16 22 24 32 48 64 128 256)
  install(FILES data/icons/hicolor/${size}x${size}/apps/velko.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES data/icons/hicolor/scalable/apps/velko.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# Debian wants the manual page and the changelog compressed at the highest
# level, with no name or time stamp in the header so that the package
# builds byte for byte the same again.
find_program(VELKO_GZIP gzip REQUIRED)
set(_velko_gz_dir ${PROJECT_BINARY_DIR}/gz)
set(_velko_gz)
foreach(pair "docs/velko.1|velko.1.gz" "data/debian/changelog|changelog.gz")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 src)
  list(GET pair 1 out)
  add_custom_command(OUTPUT ${_velko_gz_dir}/${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_velko_gz_dir}
    COMMAND ${VELKO_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/${src} > ${_velko_gz_dir}/${out}
    DEPENDS ${PROJECT_SOURCE_DIR}/${src}
    COMMENT "Compressing ${src}"
    VERBATIM)
  list(APPEND _velko_gz ${_velko_gz_dir}/${out})
endforeach()
add_custom_target(velko_gz ALL DEPENDS ${_velko_gz})

install(FILES ${_velko_gz_dir}/velko.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# A native package: the project's own changelog in Debian's format, under the
# name Debian gives a native package's changelog.
install(FILES ${_velko_gz_dir}/changelog.gz data/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The metainfo, the manual page and the changelog name the release; keep them
# in step with the project version.
foreach(pair "data/velko.metainfo.xml|<release version=\"${PROJECT_VERSION}\""
             "docs/velko.1|^\\.TH [^\n]* \"velko ${PROJECT_VERSION}\""
             "data/debian/changelog|^velko \\(${PROJECT_VERSION}\\) ")
  string(FIND "${pair}" "|" bar)
  string(SUBSTRING "${pair}" 0 ${bar} file)
  math(EXPR bar "${bar} + 1")
  string(SUBSTRING "${pair}" ${bar} -1 pattern)
  file(READ ${PROJECT_SOURCE_DIR}/${file} text)
  if(NOT text MATCHES "${pattern}")
    message(WARNING "${file} does not name version ${PROJECT_VERSION}")
  endif()
endforeach()
unset(text)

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
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Library dependencies come from the built executable itself.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_GENERATOR DEB)
include(CPack)
