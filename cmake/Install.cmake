# Install layout: the client on the path, the helper at the one path the client starts it
# from (through pkexec), the desktop entry, the icon and the polkit action of the helper.
# The helper's path is fixed at /usr/lib/zarnik-vpn/zarnik-tunnel, so a working install uses
# -DCMAKE_INSTALL_PREFIX=/usr (zarnik-vpn then lands in /usr/bin).
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(STATUS "Install prefix ${CMAKE_INSTALL_PREFIX}: the client starts the helper only from "
                 "/usr/lib/zarnik-vpn/zarnik-tunnel; install with -DCMAKE_INSTALL_PREFIX=/usr")
endif()

set(ZARNIK_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
install(FILES ${ZARNIK_PACKAGING_DIR}/zarnik-vpn.desktop DESTINATION share/applications)
install(FILES ${ZARNIK_PACKAGING_DIR}/zarnik-vpn.svg
        DESTINATION share/icons/hicolor/scalable/apps)
install(FILES ${ZARNIK_PACKAGING_DIR}/net.zarnik.vpn.policy DESTINATION share/polkit-1/actions)

# The installed programs carry no symbols or debug sections; the build's own keep them for the
# tests, the soak's backtraces and the benchmarks' profiles.
if(CMAKE_STRIP)
  foreach(program bin/zarnik-vpn lib/zarnik-vpn/zarnik-tunnel)
    install(CODE "
      execute_process(COMMAND \"${CMAKE_STRIP}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${program}\"
                      RESULT_VARIABLE zarnik_strip_rc)
      if(NOT zarnik_strip_rc EQUAL 0)
        message(FATAL_ERROR \"stripping ${program} failed\")
      endif()
    ")
  endforeach()
else()
  message(WARNING "No strip program: the installed programs keep their debug sections")
endif()

# Licence texts of everything the programs link or load, since the window shows none of them.
install(CODE "
  execute_process(COMMAND ${ZARNIK_PACKAGING_DIR}/collect_licenses.sh
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/doc/zarnik-vpn/licenses\"
      \"${PROJECT_SOURCE_DIR}/.deps/npm/node_modules/@fontsource/golos-text/LICENSE\"
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/zarnik-vpn\"
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/zarnik-vpn/zarnik-tunnel\"
    RESULT_VARIABLE zarnik_licenses_rc)
  if(NOT zarnik_licenses_rc EQUAL 0)
    message(FATAL_ERROR \"collecting the licence texts failed\")
  endif()
")
