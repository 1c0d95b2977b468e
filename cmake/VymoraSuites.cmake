# Read by ctest, once per test program, just before the tests run: each GoogleTest suite of the program
# becomes one CTest test, named after the suite ("Suite", "Prefix/Suite", "Suite/0"), whose one process
# runs every case of the suite. A process per case spent most of its time starting (the sanitizer's
# runtime, Qt, static objects); a process per suite still names the failing suite and keeps one hung
# suite from taking the others with it.
#
# Set by the include file vymora_test_program writes: program, emulator (empty unless cross-built),
# directory (where the tests run), environment (their ENVIRONMENT list) and suites_file (where the
# program's list of suites is kept between runs).

# The list is taken again whenever the program is newer than it.
if(NOT EXISTS "${suites_file}" OR NOT "${suites_file}" IS_NEWER_THAN "${program}")
  execute_process(COMMAND ${emulator} "${program}" --gtest_list_tests
                  WORKING_DIRECTORY "${directory}" TIMEOUT 60
                  OUTPUT_VARIABLE listing RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${program} --gtest_list_tests: ${result}\n${listing}")
  endif()
  # A suite's line starts in the first column and ends in a dot, perhaps followed by a comment (the
  # type of a typed suite); the cases below it are indented.
  string(REGEX MATCHALL "(^|\n)[^ \n#]+\\." lines "${listing}")
  set(found)
  foreach(line ${lines})
    string(REGEX REPLACE "^\n?(.*)\\.$" "\\1" suite "${line}")
    list(APPEND found "${suite}")
  endforeach()
  file(WRITE "${suites_file}" "set(suites \"${found}\")\n")
endif()
include("${suites_file}")

# ctest marks a test that prints this as skipped whatever else it printed: the summary must say that no
# case passed and list only skipped ones, so that one skipped case among passing or failing ones does
# not hide the others' result.
set(all_skipped "\\[  PASSED  \\] 0 tests\\.\n\\[  SKIPPED \\] [0-9]+ tests?, listed below:\n(\\[  SKIPPED \\] [^\n]*\n)*$")
foreach(suite ${suites})
  add_test("${suite}" ${emulator} "${program}" "--gtest_filter=${suite}.*")
  set_tests_properties("${suite}" PROPERTIES WORKING_DIRECTORY "${directory}" ENVIRONMENT "${environment}"
                       SKIP_REGULAR_EXPRESSION "${all_skipped}")
endforeach()
