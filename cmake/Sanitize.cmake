# A checking build: ZARNIK_SANITIZE=address,undefined builds every target with those sanitizers
# (clang only). Any report ends the program with status 86 and is also written to
# <build>/sanitizer-reports, where scripts/test looks for it after the run: the helper, its worker
# and programs started by tests may end in ways a test expects, so the status alone is not enough.
set(ZARNIK_SANITIZE "" CACHE STRING "Sanitizers for a checking build, e.g. address,undefined (clang only)")

if(ZARNIK_SANITIZE)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ZARNIK_SANITIZE needs clang (found ${CMAKE_CXX_COMPILER_ID})")
  endif()
  add_compile_options(-fsanitize=${ZARNIK_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${ZARNIK_SANITIZE})
  set(ZARNIK_SANITIZER_REPORT_DIR ${PROJECT_BINARY_DIR}/sanitizer-reports)
  file(MAKE_DIRECTORY ${ZARNIK_SANITIZER_REPORT_DIR})
  # The worker writes its reports as an unprivileged user.
  file(CHMOD ${ZARNIK_SANITIZER_REPORT_DIR} DIRECTORY_PERMISSIONS
       OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_WRITE GROUP_EXECUTE
       WORLD_READ WORLD_WRITE WORLD_EXECUTE SETGID)
  find_program(ZARNIK_SYMBOLIZER NAMES llvm-symbolizer-19 llvm-symbolizer REQUIRED)
  file(READ ${CMAKE_CURRENT_LIST_DIR}/sanitize/lsan.supp ZARNIK_LSAN_SUPPRESSIONS)
  string(REGEX REPLACE "#[^\n]*\n" "" ZARNIK_LSAN_SUPPRESSIONS "${ZARNIK_LSAN_SUPPRESSIONS}")
  string(REPLACE "\n" "\\n" ZARNIK_LSAN_SUPPRESSIONS "${ZARNIK_LSAN_SUPPRESSIONS}")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/sanitize/sanitizer_options.cpp.in
                 ${PROJECT_BINARY_DIR}/sanitizer_options.cpp @ONLY)
endif()

# Called last: the options go into every program, since the helper runs with an empty
# environment where ASAN_OPTIONS cannot reach it.
function(zarnik_sanitizer_options_everywhere)
  if(NOT ZARNIK_SANITIZE)
    return()
  endif()
  set(dirs ${PROJECT_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs d)
    get_property(subs DIRECTORY ${d} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subs})
    get_property(targets DIRECTORY ${d} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      get_target_property(imported ${t} IMPORTED)
      if(type STREQUAL "EXECUTABLE" AND NOT imported)
        target_sources(${t} PRIVATE ${PROJECT_BINARY_DIR}/sanitizer_options.cpp)
        set_source_files_properties(${PROJECT_BINARY_DIR}/sanitizer_options.cpp TARGET_DIRECTORY ${t}
                                    PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
  endwhile()
endfunction()
