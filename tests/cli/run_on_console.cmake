# run_on_console.cmake -- runs PROGRAM, a GoogleTest program for Windows, under
# EMULATOR (Wine) on a pseudo-terminal made by SCRIPT (util-linux script):
# Wine gives a program started on a terminal a console of its own, which the
# program's tests read back.  The results come from GoogleTest's XML report
# (the terminal's copy of the output is full of cursor movements); a skip is
# printed as "SKIPPED: NAME: REASON".
set(report ${WORK_DIR}/console_report.xml)
file(REMOVE ${report})
execute_process(COMMAND ${SCRIPT} -qec "${EMULATOR} ${PROGRAM} --gtest_output=xml:Z:${report}"
                        /dev/null
                INPUT_FILE /dev/null OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE result
                TIMEOUT 300)
if(NOT EXISTS ${report})
  message(FATAL_ERROR "${PROGRAM} wrote no report (${result})")
endif()
file(READ ${report} xml)
string(REGEX MATCHALL "<testcase name=\"[^\"]*\"[^>]*>" cases "${xml}")
foreach(case IN LISTS cases)
  string(REGEX REPLACE ".*name=\"([^\"]*)\".*classname=\"([^\"]*)\".*" "\\2.\\1" name "${case}")
  message("ran: ${name}")
endforeach()
string(REGEX MATCHALL "<failure message=\"[^\"]*\"" failures "${xml}")
foreach(failure IN LISTS failures)
  string(REPLACE "&#x0A;" "\n" failure "${failure}")
  string(REPLACE "&quot;" "\"" failure "${failure}")
  message("${failure}")
endforeach()
string(REGEX MATCHALL "<testcase name=\"[^\"]*\"[^>]*>[ \n]*<skipped message=\"[^\"]*\"" skips "${xml}")
foreach(skip IN LISTS skips)
  string(REGEX REPLACE "<testcase name=\"([^\"]*)\".*classname=\"([^\"]*)\".*message=\"([^\"]*)\""
                       "\\2.\\1: \\3" skip "${skip}")
  string(REPLACE "&#x0A;" " " skip "${skip}")
  message("SKIPPED: ${skip}")
endforeach()
if(NOT result EQUAL 0 OR failures)
  message(FATAL_ERROR "${PROGRAM} failed (${result})")
endif()
