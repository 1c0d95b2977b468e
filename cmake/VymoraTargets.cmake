# vymora_unity_apart(<sources...>): the files that include Linux's socket headers or libjpeg's (also
# through the two headers of ours that carry them) are compiled on their own, outside the batches of a
# unity build: those declarations (sockaddr, SOCK_STREAM, boolean...) collide with the stand-in's
# Windows declarations of the same names when both meet in one translation unit.
function(vymora_unity_apart)
  foreach(source ${ARGN})
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    file(STRINGS ${source} includes REGEX
         "^#include [<\"](sys/socket|netinet/|arpa/|netdb|ifaddrs|linux/|jpeglib|.*/JpegCompressor\\.h|.*/UsbDeviceList\\.h)")
    if(includes)
      set_source_files_properties(${source} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
                                  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# vymora_library(NAME <target> [RECURSE] [DEPS <targets...>])
# A static library of every .cpp in the current folder (and below with RECURSE), main.cpp excluded.
# Sources are globbed so that adding a file needs no edit here.
function(vymora_library)
  cmake_parse_arguments(ARG "RECURSE" "NAME" "DEPS" ${ARGN})
  if(ARG_RECURSE)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  endif()
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  # A class whose body differs by platform keeps one file per platform: Name.win.cpp for Windows,
  # Name.linux.cpp for the Linux build over the stand-in. The build takes the one that fits.
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "\\.linux\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "\\.win\\.cpp$")
  endif()
  set(compiled ${sources})
  list(FILTER compiled INCLUDE REGEX "\\.cpp$")
  if(NOT compiled)
    # A folder whose code has not come yet still gives its dependents the include path.
    add_library(${ARG_NAME} INTERFACE)
    target_include_directories(${ARG_NAME} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${ARG_NAME} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${ARG_NAME} STATIC ${sources})
  vymora_unity_apart(${compiled})
  target_include_directories(${ARG_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS})
endfunction()

# vymora_tests(DIR <folder under tests/> DEPS <targets...> [APART <names...>] [GROUP <program> <names...>])
# The folder's <name>_test.cpp files link into one GoogleTest program, test_<folder>: Qt and the libraries
# are linked once per folder, not once per file. A file named under APART is a program of its own,
# test_<folder>_<name>, for a test that runs from a folder of its own, names its own program or carries
# resources the others must not see; the files under GROUP share one such program, test_<folder>_<program>.
# Every program joins the target vymora_unit_tests.
function(vymora_tests)
  cmake_parse_arguments(ARG "" "DIR" "DEPS;APART;GROUP" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}/*_test.cpp)
  file(GLOB helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}/support/*.cpp)
  string(REPLACE "/" "_" prefix ${ARG_DIR})
  set(support)
  if(helpers)
    # The folder's shared helpers are compiled once, not into every test program.
    set(support test_support_${prefix})
    add_library(${support} STATIC ${helpers})
    vymora_unity_apart(${helpers})
    target_include_directories(${support} PUBLIC ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${support} PUBLIC ${ARG_DEPS} GTest::gtest GTest::gmock)
  endif()
  set(together ${tests})
  foreach(name ${ARG_APART})
    set(source ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}/${name}.cpp)
    list(REMOVE_ITEM together ${source})
    vymora_test_program(test_${prefix}_${name} "${source}" "${support};${ARG_DEPS}")
  endforeach()
  if(ARG_GROUP)
    list(POP_FRONT ARG_GROUP program)
    set(sources)
    foreach(name ${ARG_GROUP})
      set(source ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}/${name}.cpp)
      list(REMOVE_ITEM together ${source})
      list(APPEND sources ${source})
    endforeach()
    vymora_test_program(test_${prefix}_${program} "${sources}" "${support};${ARG_DEPS}")
  endif()
  if(together)
    vymora_test_program(test_${prefix} "${together}" "${support};${ARG_DEPS}")
  endif()
endfunction()

# vymora_test_program(<target> <sources> <libraries>): one GoogleTest program, each of its suites a CTest
# test named after the suite (VymoraSuites.cmake lists them when ctest runs), with the leak checker's
# suppressions every test program shares.
function(vymora_test_program target sources libraries)
  add_executable(${target} ${sources} ${PROJECT_SOURCE_DIR}/tests/support/LeakSuppressions.cpp)
  vymora_unity_apart(${sources})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${libraries} GTest::gtest GTest::gmock GTest::gtest_main)
  # A cross-built program is listed and run under its emulator.
  get_property(emulator TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR)
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${target})
  file(GENERATE OUTPUT ${base}_suites_include.cmake CONTENT "\
if(EXISTS \"$<TARGET_FILE:${target}>\")
  set(program \"$<TARGET_FILE:${target}>\")
  set(emulator \"${emulator}\")
  set(directory \"${CMAKE_CURRENT_BINARY_DIR}\")
  set(environment [==[${VYMORA_TEST_ENV}]==])
  set(suites_file \"${base}_suites.cmake\")
  include(\"${CMAKE_CURRENT_FUNCTION_LIST_DIR}/VymoraSuites.cmake\")
else()
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${base}_suites_include.cmake)
  if(NOT TARGET vymora_unit_tests)
    add_custom_target(vymora_unit_tests)
  endif()
  add_dependencies(vymora_unit_tests ${target})
endfunction()

# vymora_benchmarks(DEPS <targets...>): each bench/<name>.cpp is a Google Benchmark program.
function(vymora_benchmarks)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_bench.cpp)
  file(GLOB helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
  set(support)
  if(helpers)
    set(support bench_support)
    add_library(${support} STATIC ${helpers})
    vymora_unity_apart(${helpers})
    target_include_directories(${support} PUBLIC ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${support} PUBLIC ${ARG_DEPS} benchmark::benchmark)
  endif()
  foreach(bench ${benches})
    get_filename_component(name ${bench} NAME_WE)
    add_executable(${name} ${bench})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} PRIVATE ${support} ${ARG_DEPS} benchmark::benchmark)
  endforeach()
endfunction()

# vymora_all_but_benchmarks(): the target vymora_all_but_benchmarks builds what `all` builds but the
# benchmarks (bench/), which no test runs: the test command builds it first, so that the tests start
# without waiting for the benchmarks, and builds the benchmarks beside the tests. Called last, once
# every folder has made its targets.
function(vymora_all_but_benchmarks)
  vymora_targets_below(${PROJECT_SOURCE_DIR} targets)
  add_custom_target(vymora_all_but_benchmarks)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    get_target_property(apart ${target} EXCLUDE_FROM_ALL)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$" AND NOT apart)
      add_dependencies(vymora_all_but_benchmarks ${target})
    endif()
  endforeach()
endfunction()

# vymora_targets_below(<folder> <variable>): the targets made in the folder and below it, bench/ left out.
function(vymora_targets_below folder variable)
  get_property(found DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  list(REMOVE_ITEM subfolders ${PROJECT_SOURCE_DIR}/bench)
  foreach(subfolder ${subfolders})
    vymora_targets_below(${subfolder} below)
    list(APPEND found ${below})
  endforeach()
  set(${variable} ${found} PARENT_SCOPE)
endfunction()
