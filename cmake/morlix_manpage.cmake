# Writes the manual page morlix(1) from the tool's own help texts, so that
# the page and --help never disagree. Run with -DTOOL=<morlix> -DOUT=<file>.
execute_process(COMMAND ${TOOL} --help OUTPUT_VARIABLE main_help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "morlix --help failed")
endif()
execute_process(COMMAND ${TOOL} --version OUTPUT_VARIABLE version_line)
string(STRIP "${version_line}" version_line)

# Text shown as it is: backslashes doubled, a leading dot or quote escaped.
function(roff_block text result)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${result} ".nf\n${text}.fi\n" PARENT_SCOPE)
endfunction()

# The commands are the lines "  name  what it does" after "Commands:".
string(REGEX MATCH "Commands:\n(.*)\n\n" commands_block "${main_help}")
string(REGEX MATCHALL "\n  [a-z]+ " command_lines "\n${CMAKE_MATCH_1}")
set(page ".TH MORLIX 1 \"\" \"${version_line}\" \"User Commands\"\n")
string(APPEND page ".SH NAME\nmorlix \\- compress, check and reorganise LAS and MRX point clouds\n")
roff_block("${main_help}" main_block)
string(APPEND page ".SH SYNOPSIS\n${main_block}")
string(APPEND page ".SH COMMANDS\n")
foreach(line IN LISTS command_lines)
  string(STRIP "${line}" command)
  execute_process(COMMAND ${TOOL} ${command} --help OUTPUT_VARIABLE command_help)
  roff_block("${command_help}" command_block)
  string(APPEND page ".SS ${command}\n${command_block}")
endforeach()
string(APPEND page ".SH SEE ALSO\nThe guide docs/guide.md and the README of the morlix sources.\n")
file(WRITE ${OUT} "${page}")
