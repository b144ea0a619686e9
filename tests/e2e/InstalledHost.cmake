# Installs the build into a fresh PREFIX and runs the installed quorlin-host on a line that
# cannot be opened: the report it leaves names the driver it loaded, which must be the one
# installed under PREFIX, not the build's.
include(${CMAKE_CURRENT_LIST_DIR}/InstallFresh.cmake)
set(report ${PREFIX}/report.json)
execute_process(COMMAND ${PREFIX}/bin/quorlin-host --tcp 127.0.0.1:1 --read D0 --report ${report}
                RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 2)
    message(FATAL_ERROR "the installed host exited with ${status}, not 2: ${errors}")
endif()
file(READ ${report} text)
string(JSON library GET "${text}" library)
string(JSON error GET "${text}" error)
file(REAL_PATH ${PREFIX} prefix)
file(REAL_PATH ${library} loaded)
string(FIND "${loaded}" "${prefix}/" at)
if(NOT at EQUAL 0)
    message(FATAL_ERROR "the installed host loaded ${library}, not the driver under ${PREFIX}")
endif()
message(STATUS "installed host loaded ${library}; its report: ${error}")
