# The Debian package: `cpack` in a build folder (./build.sh package) makes
# teamcost_<version>_<architecture>.deb with the program, its print helper, the man page and
# the documents Debian asks for.

# Compressed as Debian wants them: gzip -9, and no name or time stamp inside, so that the
# same sources give the same package.
set(TEAMCOST_GZIPPED ${CMAKE_BINARY_DIR}/gzipped)
add_custom_command(
  OUTPUT ${TEAMCOST_GZIPPED}/teamcost.1.gz ${TEAMCOST_GZIPPED}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TEAMCOST_GZIPPED}
  COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/teamcost.1 > ${TEAMCOST_GZIPPED}/teamcost.1.gz
  COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/CHANGELOG.md > ${TEAMCOST_GZIPPED}/changelog.gz
  DEPENDS ${CMAKE_SOURCE_DIR}/teamcost.1 ${CMAKE_SOURCE_DIR}/CHANGELOG.md
  VERBATIM)
add_custom_target(teamcost_documents ALL
  DEPENDS ${TEAMCOST_GZIPPED}/teamcost.1.gz ${TEAMCOST_GZIPPED}/changelog.gz)

install(FILES ${TEAMCOST_GZIPPED}/teamcost.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Debian keeps its games in /usr/games: installed under /usr (as the package is), the program
# stays in bin, where the README and the man page say it is, and the games folder points to it.
install(CODE [[
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    file(MAKE_DIRECTORY "$ENV{DESTDIR}/usr/games")
    file(CREATE_LINK ../bin/teamcost "$ENV{DESTDIR}/usr/games/teamcost" SYMBOLIC)
  endif()
]])
install(FILES ${TEAMCOST_GZIPPED}/changelog.gz ${CMAKE_SOURCE_DIR}/packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(TEAMCOST_MAINTAINER "teamcost developers <teamcost@example.org>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME teamcost)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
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
set(CPACK_STRIP_FILES ON)
include(CPack)
