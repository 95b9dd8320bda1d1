# varnel_library(NAME name [INTERFACE] SOURCES ... DEPS ...)
#   One folder, one static library. Headers are included from the repository
#   root ("internal/base/error.h"). DEPS may name the visibility of what
#   follows, as target_link_libraries does: a dependency the library's
#   headers include is PUBLIC (the default), one only its .cc files include is
#   PRIVATE:
#     DEPS varnel_internal_base PRIVATE varnel_internal_json
#   INTERFACE makes a header-only target whose SOURCES are the headers: for
#   headers that libraries on both sides of a dependency include (an
#   interface that its implementations and their registry share).
#   scripts/check-layering holds every #include to these declarations.
function(varnel_library)
  cmake_parse_arguments(ARG "INTERFACE" "NAME" "SOURCES;DEPS" ${ARGN})
  if(ARG_INTERFACE)
    add_library(${ARG_NAME} INTERFACE ${ARG_SOURCES})
    target_include_directories(${ARG_NAME} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
    target_link_libraries(${ARG_NAME} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${ARG_NAME} STATIC ${ARG_SOURCES})
  target_include_directories(${ARG_NAME} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS})
endfunction()

# varnel_test(NAME name SOURCES ... DEPS ... [LABELS ...])
#   A GoogleTest binary registered with CTest, run from its source folder so
#   that tests find their testdata/ beside them.
function(varnel_test)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT VARNEL_BUILD_TESTS)
    return()
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${ARG_NAME}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    PROPERTIES LABELS "${ARG_LABELS}"
    DISCOVERY_TIMEOUT 60)
endfunction()

function(_varnel_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _varnel_collect_targets(${sub} sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The targets named in a link property (generator expressions such as
# $<LINK_ONLY:...> and plain flags are left out).
function(_varnel_linked_targets target property out)
  set(found "")
  get_target_property(items ${target} ${property})
  if(items)
    foreach(d IN LISTS items)
      if(TARGET "${d}")
        list(APPEND found "${d}")
      endif()
    endforeach()
  endif()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# varnel_write_layering_graph(file)
#   Writes every target of the project with its folder, its sources and its
#   dependencies on other project targets (PUBLIC or PRIVATE), one record a
#   line, for scripts/check-layering. Call once, after every folder is added.
function(varnel_write_layering_graph file)
  _varnel_collect_targets(${PROJECT_SOURCE_DIR} targets)
  set(lines "# varnel layering graph, written by cmake/VarnelTargets.cmake\n")
  string(APPEND lines "root\t${PROJECT_SOURCE_DIR}\nbuild\t${PROJECT_BINARY_DIR}\n")
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|INTERFACE_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(dir ${t} SOURCE_DIR)
    string(APPEND lines "target\t${t}\t${type}\t${dir}\n")
    get_target_property(sources ${t} SOURCES)
    if(sources)
      foreach(s IN LISTS sources)
        if(NOT IS_ABSOLUTE "${s}")
          set(s "${dir}/${s}")
        endif()
        string(APPEND lines "source\t${t}\t${s}\n")
      endforeach()
    endif()
    # Everything the target links (LINK_LIBRARIES) and what it passes on to
    # its users (INTERFACE_LINK_LIBRARIES, where PRIVATE deps of a static
    # library appear wrapped in $<LINK_ONLY:...>).
    _varnel_linked_targets(${t} INTERFACE_LINK_LIBRARIES public)
    set(all "${public}")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      _varnel_linked_targets(${t} LINK_LIBRARIES linked)
      list(APPEND all ${linked})
    endif()
    list(REMOVE_DUPLICATES all)
    foreach(d IN LISTS all)
      if(d IN_LIST public)
        string(APPEND lines "link\t${t}\t${d}\tPUBLIC\n")
      else()
        string(APPEND lines "link\t${t}\t${d}\tPRIVATE\n")
      endif()
    endforeach()
  endforeach()
  file(WRITE ${file} "${lines}")
endfunction()
