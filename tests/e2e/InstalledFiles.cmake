# Installs the build into a fresh PREFIX: the sample screens and the manuals must be there, and
# the installed host must plan the installed demo screen.
include(${CMAKE_CURRENT_LIST_DIR}/InstallFresh.cmake)
foreach(file share/quorlin/samples/demo.csv share/quorlin/samples/soak.csv
             share/quorlin/samples/soak-preset.txt share/doc/quorlin/README.md
             share/doc/quorlin/host.md share/doc/quorlin/simulator.md)
    if(NOT EXISTS ${PREFIX}/${file})
        message(FATAL_ERROR "cmake --install did not install ${file}")
    endif()
endforeach()
execute_process(COMMAND ${PREFIX}/bin/quorlin-host plan --multi-station
                        ${PREFIX}/share/quorlin/samples/demo.csv
                RESULT_VARIABLE status OUTPUT_VARIABLE plan ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT plan MATCHES "one scan:")
    message(FATAL_ERROR "the installed host did not plan the installed demo screen (${status}): "
                        "${errors}")
endif()
message(STATUS "installed samples and manuals; the demo screen plans")
