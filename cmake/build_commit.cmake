# Writes the header that names the commit the program is built from (run at every build, so
# that a new commit shows up without reconfiguring). The file is rewritten only when the
# commit changes, so an unchanged tree rebuilds nothing. Without git the commit reads "unknown".
execute_process(COMMAND git -C ${SOURCE} rev-parse --short=7 HEAD
  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
if(failed OR commit STREQUAL "")
  set(commit "unknown")
endif()
set(content "#pragma once\n#define HEXCAIRN_COMMIT \"${commit}\"\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL content)
  file(WRITE ${OUTPUT} "${content}")
endif()
