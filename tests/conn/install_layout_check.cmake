# Installs the build with the prefix /usr under DEST and checks where everything landed.
function(fail msg)
  file(REMOVE_RECURSE ${DEST})
  message(FATAL_ERROR "${msg}")
endfunction()

file(REMOVE_RECURSE ${DEST})
set(ENV{DESTDIR} ${DEST})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  fail("install failed: ${err}")
endif()

# The client starts the helper from this fixed path only.
foreach(f usr/bin/zarnik-vpn usr/lib/zarnik-vpn/zarnik-tunnel)
  if(NOT EXISTS ${DEST}/${f} OR IS_DIRECTORY ${DEST}/${f})
    fail("missing program ${f}")
  endif()
endforeach()
# The helper is executable by everyone and readable by root alone (the worker it starts as the
# user must not be dumpable); the client is an ordinary program.
foreach(pair "usr/lib/zarnik-vpn/zarnik-tunnel=711" "usr/bin/zarnik-vpn=755")
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 f)
  list(GET pair 1 want)
  execute_process(COMMAND stat -c %a ${DEST}/${f} OUTPUT_VARIABLE mode OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT mode STREQUAL want)
    fail("${f} has mode '${mode}', not ${want}")
  endif()
endforeach()

# Installed stripped: no symbol table, no debug sections.
foreach(f usr/bin/zarnik-vpn usr/lib/zarnik-vpn/zarnik-tunnel)
  execute_process(COMMAND ${READELF} -S --wide ${DEST}/${f} OUTPUT_VARIABLE sections RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    fail("readelf failed on ${f}")
  endif()
  string(REGEX MATCHALL "[.](debug_[a-z_]+|symtab)" unstripped "${sections}")
  if(unstripped)
    list(REMOVE_DUPLICATES unstripped)
    fail("${f} is not stripped: ${unstripped}")
  endif()
endforeach()

foreach(f usr/share/applications/zarnik-vpn.desktop
          usr/share/icons/hicolor/scalable/apps/zarnik-vpn.svg
          usr/share/polkit-1/actions/net.zarnik.vpn.policy)
  if(NOT EXISTS ${DEST}/${f})
    fail("missing ${f}")
  endif()
endforeach()

file(READ ${DEST}/usr/share/applications/zarnik-vpn.desktop desktop)
foreach(line "Exec=zarnik-vpn" "Icon=zarnik-vpn" "Type=Application")
  string(FIND "${desktop}" "\n${line}\n" at)
  if(at LESS 0)
    fail("desktop entry lacks ${line}")
  endif()
endforeach()

# The polkit action names the helper's path and never lets it run without a prompt; the answer
# is kept only for the session a person sits at (active), never for a remote or inactive one.
file(READ ${DEST}/usr/share/polkit-1/actions/net.zarnik.vpn.policy policy)
string(FIND "${policy}"
       "<annotate key=\"org.freedesktop.policykit.exec.path\">/usr/lib/zarnik-vpn/zarnik-tunnel</annotate>"
       at)
if(at LESS 0)
  fail("policy does not name the helper's path")
endif()
foreach(pair "any=auth_admin" "inactive=auth_admin" "active=auth_admin_keep")
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 kind)
  list(GET pair 1 want)
  string(REGEX MATCHALL "<allow_${kind}>[^<]*</allow_${kind}>" all "${policy}")
  list(LENGTH all n)
  string(REGEX MATCH "<allow_${kind}>([a-z_]+)</allow_${kind}>" m "${policy}")
  if(NOT n EQUAL 1 OR NOT CMAKE_MATCH_1 STREQUAL want)
    fail("allow_${kind} is '${all}', not ${want}")
  endif()
endforeach()

# The licence texts of what the programs link, the toolkit and the font among them.
foreach(f README libqt6core6.txt libssl3.txt libicu72.txt libfmt9.txt libqrencode4.txt libmnl0.txt
          qml6-module-qtquick-controls.txt golos-text.txt)
  if(NOT EXISTS ${DEST}/usr/share/doc/zarnik-vpn/licenses/${f})
    fail("missing licence text ${f}")
  endif()
endforeach()
file(GLOB boost_licenses ${DEST}/usr/share/doc/zarnik-vpn/licenses/libboost*.txt)
if(NOT boost_licenses)
  fail("missing the Boost licence text")
endif()

file(REMOVE_RECURSE ${DEST})
