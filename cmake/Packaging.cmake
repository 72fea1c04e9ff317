# Installation and the Debian package.
#
# The door and the files it looks for beside itself live in lib/vurirud: the screens
# (its program directory is where /proc/self/exe leads, so through the bin symlink too),
# and vurirud-mksample, which copies the idle monitor's backdrop from beside itself into
# a new system. The launchers stay there with vurirud-node, which they run by their own
# directory. bin holds symlinks for the two commands a sysop types.
set(VURIRUD_PRIVATE_DIR lib/vurirud)
set(stage ${CMAKE_BINARY_DIR}/install-stage)
# The project's address: the package's maintainer, the changelog's signature and the
# copyright's contact.
set(VURIRUD_MAINTAINER "vurirud team <vurirud@example.org>")

# What is installed is stripped of every symbol; the door is stamped again afterwards,
# since stripping changes the bytes that its integrity check hashes. The man page is
# compressed as Debian installs man pages.
find_program(GZIP gzip REQUIRED)
add_custom_command(
  OUTPUT ${stage}/vurirud ${stage}/vurirud-mksample ${stage}/vurirud.1.gz
  COMMAND ${CMAKE_STRIP} --strip-all --remove-section=.gnu_debuglink
          -o ${stage}/vurirud $<TARGET_FILE:vurirud>
  COMMAND stamp ${stage}/vurirud
  COMMAND ${CMAKE_STRIP} --strip-all -o ${stage}/vurirud-mksample $<TARGET_FILE:mksample>
  COMMAND ${GZIP} -9nc ${CMAKE_SOURCE_DIR}/man/vurirud.1 > ${stage}/vurirud.1.gz
  DEPENDS vurirud mksample stamp ${CMAKE_SOURCE_DIR}/man/vurirud.1
  COMMENT "Stripping and stamping the executables to install")

# The package's changelog is made from CHANGELOG.md and compressed as Debian does (no name
# or time stored, so the same text gives the same bytes); the copyright, in Debian's
# machine-readable form, carries LICENSE's notice and text.
add_executable(debian_changelog tools/debian_changelog.cpp)
add_custom_command(
  OUTPUT ${stage}/changelog.gz
  COMMAND debian_changelog ${CMAKE_SOURCE_DIR}/CHANGELOG.md vurirud ${PROJECT_VERSION}
          ${VURIRUD_MAINTAINER} ${stage}/changelog
  COMMAND ${GZIP} -9nf ${stage}/changelog
  DEPENDS debian_changelog ${CMAKE_SOURCE_DIR}/CHANGELOG.md
  COMMENT "Writing the package's changelog from CHANGELOG.md"
  VERBATIM)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE)
file(READ ${CMAKE_SOURCE_DIR}/LICENSE license)
if(NOT license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.*)$")
  message(FATAL_ERROR "LICENSE: no \"Copyright (c) ...\" line followed by the licence's text")
endif()
set(VURIRUD_COPYRIGHT "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" license)
string(REPLACE "\n\n" "\n.\n" license "${license}")
string(REPLACE "\n" "\n " VURIRUD_LICENSE_TEXT " ${license}")
configure_file(cmake/copyright.in ${stage}/copyright @ONLY)

add_custom_target(install_stage ALL
  DEPENDS ${stage}/vurirud ${stage}/vurirud-mksample ${stage}/vurirud.1.gz ${stage}/changelog.gz)

file(MAKE_DIRECTORY ${stage}/bin)
foreach(name vurirud vurirud-mksample)
  file(CREATE_LINK ../${VURIRUD_PRIVATE_DIR}/${name} ${stage}/bin/${name} SYMBOLIC)
  install(FILES ${stage}/bin/${name} DESTINATION bin)
endforeach()

install(PROGRAMS ${stage}/vurirud ${stage}/vurirud-mksample
        contrib/vurirud-node contrib/vurirud-telnetd contrib/vurirud-pty
        DESTINATION ${VURIRUD_PRIVATE_DIR})
install(FILES screens/TKUL.ANS screens/TKULV.ANS DESTINATION ${VURIRUD_PRIVATE_DIR})
install(FILES screens/TXT/TKEKG.ANS DESTINATION ${VURIRUD_PRIVATE_DIR}/TXT)
file(CREATE_LINK vurirud.1.gz ${stage}/vurirud-mksample.1.gz SYMBOLIC)
install(FILES ${stage}/vurirud.1.gz ${stage}/vurirud-mksample.1.gz DESTINATION share/man/man1)
install(FILES README.md ${stage}/copyright ${stage}/changelog.gz DESTINATION share/doc/vurirud)
# lintian's overrides go into the package only when there is one to make.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/lintian-overrides)
file(STRINGS cmake/lintian-overrides lintian_overrides REGEX "^[ \t]*[^# \t]")
if(lintian_overrides)
  install(FILES cmake/lintian-overrides DESTINATION share/lintian/overrides RENAME vurirud)
endif()

# The systemd units name the launcher and the door under /usr/local; they are installed
# naming the prefix that they are installed under (a package's /usr included), as examples
# and where systemd looks for units: /lib/systemd/system for /usr, as Debian's packages
# ship them, else <prefix>/lib/systemd/system (systemd reads /usr/local's). None is
# enabled. Each install writes them into a directory of its own: installs may run side by
# side.
install(CODE "
  string(RANDOM LENGTH 8 tag)
  set(dir \"${stage}/systemd-\${tag}\")
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(units /lib/systemd/system)
  else()
    set(units \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\")
  endif()
  foreach(unit vurirud.socket vurirud@.service)
    file(READ \"${CMAKE_SOURCE_DIR}/contrib/systemd/\${unit}\" text)
    string(REPLACE \"/usr/local/\" \"\${CMAKE_INSTALL_PREFIX}/\" text \"\${text}\")
    file(WRITE \"\${dir}/\${unit}\" \"\${text}\")
    file(INSTALL \"\${dir}/\${unit}\"
         DESTINATION \"\${CMAKE_INSTALL_PREFIX}/share/doc/vurirud/examples/systemd\")
    file(INSTALL \"\${dir}/\${unit}\" DESTINATION \"\${units}\")
  endforeach()
  file(REMOVE_RECURSE \"\${dir}\")")

# The launcher's settings in /etc/default (a conffile of the package; an install over one
# that is there keeps it) and its lock directory for systemd-tmpfiles.
install(CODE "
  if(NOT EXISTS \"\$ENV{DESTDIR}/etc/default/vurirud\")
    file(INSTALL \"${CMAKE_SOURCE_DIR}/contrib/default/vurirud\" DESTINATION /etc/default)
  endif()")
install(FILES contrib/tmpfiles.d/vurirud.conf DESTINATION lib/tmpfiles.d)

set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/contrib/default/conffiles)
set(CPACK_PACKAGE_NAME vurirud)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "${VURIRUD_MAINTAINER}")
# The summary is the synopsis; the description's lines follow it.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Ezycom user list door for BBS nodes on Linux")
string(JOIN "\n" CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "A door for the Ezycom bulletin-board system: the caller browses the BBS's"
  "user base in a paged ANSI list. The door talks to the caller's line (an"
  "inherited socket, pty or serial tty, optionally telnet), mirrors the session"
  "on the sysop's terminal with a status bar and sysop keys, and keeps a"
  "per-node log. Launchers for a telnet listener, systemd and a pty come with it.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The executables need libc6 alone (dpkg-shlibdeps says which version). The launchers'
# bash, flock (util-linux) and seq (coreutils) are essential, so named nowhere. socat runs
# the telnet and pty listeners; the pty's "rawer" mode works from 1.7.4.4 on.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "socat (>= 1.7.4.4)")
include(CPack)
