# Layers of one include root. Every folder is one target; a file may include headers of its own
# folder and of the folders whose targets its target links directly. cmake/check_layers.py checks
# that in every build, from a table written here out of the targets' own declared links.

# zarnik_layer(<target> <folder under the include root>): the folder's files belong to the target.
function(zarnik_layer target folder)
  set_property(GLOBAL APPEND PROPERTY ZARNIK_LAYER_TARGETS ${target})
  set_property(GLOBAL PROPERTY ZARNIK_LAYER_FOLDER_${target} ${folder})
endfunction()

# zarnik_layer_check(<name> <include root>): once every layer's links are declared. Writes
# <build>/<name>.txt and adds the check as the target <name> (part of ALL).
function(zarnik_layer_check name root)
  get_property(layers GLOBAL PROPERTY ZARNIK_LAYER_TARGETS)
  set(table "")
  set(sources "")
  foreach(t IN LISTS layers)
    get_property(folder GLOBAL PROPERTY ZARNIK_LAYER_FOLDER_${t})
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${t} INTERFACE_LINK_LIBRARIES)
    else()
      get_target_property(links ${t} LINK_LIBRARIES)
    endif()
    # An interface library of no folder (a bundle of layers) stands for what it links.
    set(line "${t} ${folder}")
    while(links)
      list(POP_FRONT links l)
      if(l IN_LIST layers)
        string(APPEND line " ${l}")
      elseif(TARGET ${l})
        get_target_property(ltype ${l} TYPE)
        if(ltype STREQUAL "INTERFACE_LIBRARY")
          get_target_property(more ${l} INTERFACE_LINK_LIBRARIES)
          if(more)
            list(APPEND links ${more})
          endif()
        endif()
      endif()
    endwhile()
    string(APPEND table "${line}\n")
    file(GLOB_RECURSE s CONFIGURE_DEPENDS ${root}/${folder}/*.cpp ${root}/${folder}/*.hpp ${root}/${folder}/*.h)
    list(APPEND sources ${s})
  endforeach()
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/${name}.txt CONTENT "${table}")
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${name}.stamp
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/check_layers.py
            ${CMAKE_BINARY_DIR}/${name}.txt ${root} ${CMAKE_BINARY_DIR}/${name}.stamp
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/check_layers.py ${CMAKE_BINARY_DIR}/${name}.txt ${sources}
    COMMENT "Checking the includes of ${root} against the targets' links" VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${CMAKE_BINARY_DIR}/${name}.stamp)
endfunction()
