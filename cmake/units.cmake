# One-line helpers that declare a unit and what belongs to it. Paths are relative to the project root.
#
#   hv_unit(<name> SOURCES <files...> [DEPS <targets...>] [PUBLIC_DEPS <targets...>])
#       the static library hv_<name>
#   hv_unit_tests(<name> SOURCES <files...> [DEPS <targets...>] [TSAN] [TSAN_SOURCES <files...>]
#                 [LABELS <labels...>])
#       the GoogleTest binary <name>_tests, registered case by case with CTest (a case that calls GTEST_SKIP
#       is reported as skipped: gtest_discover_tests sets SKIP_REGULAR_EXPRESSION); TSAN marks it for the
#       ThreadSanitizer build as well, where TSAN_SOURCES, when given, replace SOURCES: the files whose
#       cases run threads (the single-threaded rest gains nothing from that tree)
#   hv_fuzz(<target> SOURCES <files...> [DEPS <targets...>])   only when HV_FUZZ is on
#       SOURCES are the harness and the files of its unit that hold the reader it fuzzes, DEPS the lower units
#       those files call into: a target that linked its whole unit would build every unit that one links, so
#       the fuzz tree builds only what the targets read
#   hv_bench(<target> SOURCES <files...> DEPS <targets...>)  only when HV_BENCH is on
#
# test.sh builds every tree in unity batches: names at file scope (anonymous namespaces
# included) must not clash between the files of one target.

set(HV_PROGRAM_LIBS "" CACHE INTERNAL "")

# The ThreadSanitizer and fuzz trees build only what their tests or targets link.
set(HV_LIBRARY_EXCLUDE "")
if(HV_FUZZ OR HV_SANITIZE STREQUAL "thread")
  set(HV_LIBRARY_EXCLUDE EXCLUDE_FROM_ALL)
endif()

function(hv_abs out)
  set(result "")
  foreach(f IN LISTS ARGN)
    list(APPEND result ${PROJECT_SOURCE_DIR}/${f})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

function(hv_unit name)
  cmake_parse_arguments(U "" "" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  hv_abs(srcs ${U_SOURCES})
  add_library(hv_${name} STATIC ${HV_LIBRARY_EXCLUDE} ${srcs})
  target_include_directories(hv_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(hv_${name} PUBLIC ${U_PUBLIC_DEPS} ${U_DEPS})
  set(HV_PROGRAM_LIBS ${HV_PROGRAM_LIBS} hv_${name} CACHE INTERNAL "")
endfunction()

# In the ThreadSanitizer tree only the suites marked TSAN are built.
function(hv_unit_tests name)
  cmake_parse_arguments(T "TSAN" "" "SOURCES;TSAN_SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT HV_TESTS)
    return()
  endif()
  if(HV_SANITIZE STREQUAL "thread")
    if(NOT T_TSAN)
      return()
    endif()
    if(T_TSAN_SOURCES)
      set(T_SOURCES ${T_TSAN_SOURCES})
    endif()
  endif()
  hv_abs(srcs ${T_SOURCES})
  add_executable(${name}_tests ${srcs})
  target_include_directories(${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  # Tests may use the Linux implementations of the platform interfaces; the core libraries never do.
  target_link_libraries(${name}_tests PRIVATE hv_${name} ${T_DEPS} hv_platform_linux GTest::gtest GTest::gmock
                                              GTest::gtest_main)
  set(labels ${name} ${T_LABELS})
  gtest_discover_tests(${name}_tests
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${labels}" TIMEOUT 300)
endfunction()

function(hv_fuzz target)
  cmake_parse_arguments(F "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT HV_FUZZ)
    return()
  endif()
  hv_abs(srcs ${F_SOURCES})
  add_executable(fuzz_${target} ${srcs})
  target_include_directories(fuzz_${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(fuzz_${target} PRIVATE ${F_DEPS})
  target_link_options(fuzz_${target} PRIVATE -fsanitize=fuzzer)
  # test.sh runs every fuzz_* binary at the top of the fuzz tree
  set_target_properties(fuzz_${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  set_property(GLOBAL APPEND PROPERTY HV_FUZZ_TARGETS ${target})
endfunction()

function(hv_bench target)
  cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT HV_BENCH)
    return()
  endif()
  hv_abs(srcs ${B_SOURCES})
  add_executable(${target} ${srcs})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/bench)
  target_link_libraries(${target} PRIVATE ${B_DEPS} hv_platform_linux benchmark::benchmark)
endfunction()

# The static libraries `target` links, however deep, are built position-independent so that a shared module can
# take them in; -fno-semantic-interposition keeps the program's copies as fast as position-independent
# executable code.
function(hv_position_independent target)
  get_property(seen GLOBAL PROPERTY HV_PIC_SEEN)
  if(target IN_LIST seen OR NOT TARGET ${target})
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY HV_PIC_SEEN ${target})
  get_target_property(imported ${target} IMPORTED)
  if(imported)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "STATIC_LIBRARY")
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_compile_options(${target} PRIVATE -fno-semantic-interposition)
  endif()
  set(deps "")
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(direct ${target} LINK_LIBRARIES)
    if(direct)
      list(APPEND deps ${direct})
    endif()
  endif()
  get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
  if(interface)
    list(APPEND deps ${interface})
  endif()
  foreach(dep IN LISTS deps)
    if(TARGET ${dep})
      hv_position_independent(${dep})
    endif()
  endforeach()
endfunction()
