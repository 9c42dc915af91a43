# Writes the program's manual, a PDF, from the Markdown files of the
# documentation (cmake -P, run by the build; see app/CMakeLists.txt):
# cmake/manual-roff.pl turns them into groff -ms input, groff (with tbl
# for the tables and preconv for UTF-8) sets it.
#
# Input variables: PERL, GROFF, SCRIPT (manual-roff.pl), SOURCES (the
# Markdown files in order, a list), ROFF (the intermediate file), OUTPUT.
execute_process(COMMAND ${PERL} ${SCRIPT} ${SOURCES}
                OUTPUT_FILE ${ROFF} RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "manual-roff.pl failed (${result}): ${errors}")
endif()
get_filename_component(folder "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
execute_process(COMMAND ${GROFF} -k -t -ms -Tpdf -Wbreak
                INPUT_FILE ${ROFF} OUTPUT_FILE "${OUTPUT}.part" RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  file(REMOVE "${OUTPUT}.part")
  message(FATAL_ERROR "groff failed (${result}): ${errors}")
endif()
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
