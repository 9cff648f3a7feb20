# Installing teamcost, and its Debian package: `cpack` in a build folder configured with
# TEAMCOST_DEBIAN_LAYOUT (./build.sh package) makes teamcost_<version>-<revision>_<arch>.deb
# with the program, its print helper, the man page and the documents Debian asks for.

# A plain install keeps the program in bin/ and its manual in section 1. The package, of
# section games, is laid out as Debian's policy asks of games: the program in /usr/games, the
# manual in section 6, both executables stripped as Debian strips them, and Debian's own
# changelog beside the upstream one. The print helper stays in lib/teamcost under the prefix,
# where the program looks for it from its own folder's parent.
option(TEAMCOST_DEBIAN_LAYOUT "Install as the Debian package: games/, manual section 6" OFF)
if(TEAMCOST_DEBIAN_LAYOUT)
  set(TEAMCOST_PROGRAM_DIR games)
  set(TEAMCOST_MAN_SECTION 6)
else()
  set(TEAMCOST_PROGRAM_DIR ${CMAKE_INSTALL_BINDIR})
  set(TEAMCOST_MAN_SECTION 1)
endif()
install(TARGETS teamcost RUNTIME DESTINATION ${TEAMCOST_PROGRAM_DIR})

# The manual is written for section 1; in section 6 only its title line differs. Its first
# line may ask man(1) for tbl(1), as its table of printer failures needs.
file(READ ${CMAKE_SOURCE_DIR}/teamcost.1 TEAMCOST_MANUAL)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/teamcost.1)
if(TEAMCOST_MAN_SECTION STREQUAL 6)
  set(title "^('\\\\\" t\n)?\\.TH TEAMCOST 1 (\"[^\"]*\" \"[^\"]*\") \"User Commands\"\n")
  if(NOT TEAMCOST_MANUAL MATCHES "${title}")
    message(FATAL_ERROR "teamcost.1 does not open with .TH TEAMCOST 1 \"date\" \"teamcost "
                        "version\" \"User Commands\", which section 6 rewrites")
  endif()
  string(REGEX REPLACE "${title}" "\\1.TH TEAMCOST 6 \\2 \"Games\"\n" TEAMCOST_MANUAL
         "${TEAMCOST_MANUAL}")
endif()
set(TEAMCOST_MANUAL_FILE ${CMAKE_BINARY_DIR}/teamcost.${TEAMCOST_MAN_SECTION})
file(WRITE ${TEAMCOST_MANUAL_FILE}.new "${TEAMCOST_MANUAL}")
# Copied only when it changed, so that an unchanged manual is not compressed again.
configure_file(${TEAMCOST_MANUAL_FILE}.new ${TEAMCOST_MANUAL_FILE} COPYONLY)

# Debian's changelog of the package names the Debian revision; its upstream version must be
# the project's.
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/changelog TEAMCOST_DEBIAN_ENTRY LIMIT_COUNT 1)
string(REPLACE "." "\\." version_pattern "${PROJECT_VERSION}")
if(NOT TEAMCOST_DEBIAN_ENTRY MATCHES "^teamcost \\(${version_pattern}-([0-9A-Za-z.+~]+)\\) ")
  message(FATAL_ERROR "packaging/changelog: the latest entry, '${TEAMCOST_DEBIAN_ENTRY}', is "
                      "not for version ${PROJECT_VERSION}-<revision>")
endif()
set(TEAMCOST_DEBIAN_REVISION ${CMAKE_MATCH_1})

# Compressed as Debian wants them: gzip -9, and no name or time stamp inside, so that the
# same sources give the same package.
set(TEAMCOST_GZIPPED ${CMAKE_BINARY_DIR}/gzipped)
set(TEAMCOST_MANUAL_GZ ${TEAMCOST_GZIPPED}/teamcost.${TEAMCOST_MAN_SECTION}.gz)
add_custom_command(
  OUTPUT ${TEAMCOST_MANUAL_GZ} ${TEAMCOST_GZIPPED}/changelog.gz
         ${TEAMCOST_GZIPPED}/changelog.Debian.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TEAMCOST_GZIPPED}
  COMMAND gzip -9nc ${TEAMCOST_MANUAL_FILE} > ${TEAMCOST_MANUAL_GZ}
  COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/CHANGELOG.md > ${TEAMCOST_GZIPPED}/changelog.gz
  COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/packaging/changelog
          > ${TEAMCOST_GZIPPED}/changelog.Debian.gz
  DEPENDS ${TEAMCOST_MANUAL_FILE} ${CMAKE_SOURCE_DIR}/CHANGELOG.md
          ${CMAKE_SOURCE_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(teamcost_documents ALL
  DEPENDS ${TEAMCOST_MANUAL_GZ} ${TEAMCOST_GZIPPED}/changelog.gz
          ${TEAMCOST_GZIPPED}/changelog.Debian.gz)

install(FILES ${TEAMCOST_MANUAL_GZ}
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man${TEAMCOST_MAN_SECTION})
install(FILES ${TEAMCOST_GZIPPED}/changelog.gz ${CMAKE_SOURCE_DIR}/packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(TEAMCOST_DEBIAN_LAYOUT)
  install(FILES ${TEAMCOST_GZIPPED}/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME teamcost)
  # Stripped once, as Debian's dh_strip strips: the symbols, and the compiler's notes
  # (.comment, .note), which only say what built the program.
  install(CODE "set(strip \"${CMAKE_STRIP}\")
    set(programs ${TEAMCOST_PROGRAM_DIR}/teamcost ${TEAMCOST_HELPER_DIR}/teamcost-print)")
  install(CODE [[
    foreach(program IN LISTS programs)
      set(file "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${program}")
      if(NOT EXISTS "${file}")
        continue()
      endif()
      execute_process(COMMAND "${strip}" --strip-unneeded --remove-section=.comment
                              --remove-section=.note "${file}" RESULT_VARIABLE failed)
      if(failed)
        message(FATAL_ERROR "cannot strip ${file}")
      endif()
    endforeach()
  ]])
endif()

set(TEAMCOST_MAINTAINER "teamcost developers <teamcost@example.org>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME teamcost)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TEAMCOST_DEBIAN_REVISION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT ${TEAMCOST_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TEAMCOST_MAINTAINER})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "infantry team builder and cost sheet for a tabletop war game")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "teamcost walks through the construction of infantry teams for a
science-fiction tabletop war game, one step at a time: force level, armor,
personal energy shields, special weapons, troop type and movement mode. It
works out the offensive and defensive bonuses, rolls the hit points and totals
the cost and the adjusted victory point value.

The finished team is shown as a sheet on an 80x25 text screen, in colour or
monochrome, where it can be changed and printed on the print service's
printers, a line printer or into a file.")
# Depends worked out from the shared libraries both programs use.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
