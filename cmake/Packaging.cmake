# Installation and the Debian package.
#
# The door and the files it looks for beside itself live in lib/vurirud: the screens
# (its program directory is where /proc/self/exe leads, so through the bin symlink too),
# and vurirud-mksample, which copies the idle monitor's backdrop from beside itself into
# a new system. The launchers stay there with vurirud-node, which they run by their own
# directory. bin holds symlinks for the two commands a sysop types.
set(VURIRUD_PRIVATE_DIR lib/vurirud)
set(stage ${CMAKE_BINARY_DIR}/install-stage)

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
add_custom_target(install_stage ALL
  DEPENDS ${stage}/vurirud ${stage}/vurirud-mksample ${stage}/vurirud.1.gz)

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
install(FILES README.md DESTINATION share/doc/vurirud)

# The systemd examples name the launcher and the door under /usr/local; they are installed
# naming the prefix that they are installed under (a package's /usr included).
# Each install writes them into a directory of its own: installs may run side by side.
install(CODE "
  string(RANDOM LENGTH 8 tag)
  set(dir \"${stage}/systemd-\${tag}\")
  foreach(unit vurirud.socket vurirud@.service)
    file(READ \"${CMAKE_SOURCE_DIR}/contrib/systemd/\${unit}\" text)
    string(REPLACE \"/usr/local/\" \"\${CMAKE_INSTALL_PREFIX}/\" text \"\${text}\")
    file(WRITE \"\${dir}/\${unit}\" \"\${text}\")
    file(INSTALL \"\${dir}/\${unit}\"
         DESTINATION \"\${CMAKE_INSTALL_PREFIX}/share/doc/vurirud/examples/systemd\")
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
set(CPACK_PACKAGE_CONTACT "vurirud team <vurirud@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Ezycom user list door for BBS nodes on Linux")
string(JOIN "\n" CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Ezycom user list door for BBS nodes on Linux"
  "A door for the Ezycom bulletin-board system: the caller browses the BBS's"
  "user base in a paged ANSI list. The door talks to the caller's line (an"
  "inherited socket, pty or serial tty, optionally telnet), mirrors the session"
  "on the sysop's terminal with a status bar and sysop keys, and keeps a"
  "per-node log. Launchers for a telnet listener, systemd and a pty come with it.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The launchers: bash and flock (util-linux, essential) run every node; socat listens.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "bash")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "socat")
include(CPack)
