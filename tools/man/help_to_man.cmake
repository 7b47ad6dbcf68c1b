# Writes the manual page of one command from its own --help text, so that
# the page never says other than the program does.
#   cmake -DTOOL=path/to/pelk -DCOMMAND="train" -DNAME=pelk-train -DOUTPUT=pelk-train.1
#         -DVERSION=0.2.0 -P help_to_man.cmake
# COMMAND is empty for the program's own page, else its words ("data split").
separate_arguments(words UNIX_COMMAND "${COMMAND}")
execute_process(COMMAND ${TOOL} ${words} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${TOOL} ${COMMAND} --help failed: ${status}")
endif()
# The first line is the usage, the first paragraph after it the summary.
string(FIND "${help}" "\n" end)
string(SUBSTRING "${help}" 0 ${end} usage)
math(EXPR end "${end} + 1")
string(SUBSTRING "${help}" ${end} -1 body)
string(STRIP "${body}" body)
string(APPEND body "\n")
# The summary: the first sentence of the first paragraph.
string(FIND "${body}" "\n\n" end)
string(SUBSTRING "${body}" 0 ${end} summary)
string(REPLACE "\n" " " summary "${summary}")
string(FIND "${summary}" ". " end)
if(end GREATER 0)
  string(SUBSTRING "${summary}" 0 ${end} summary)
endif()
string(REGEX REPLACE "[.:]$" "" summary "${summary}")
# roff: a backslash is written \e, and a line starting with a dot or an
# apostrophe would be a request.
foreach(var usage body summary)
  string(REPLACE "\\" "\\e" ${var} "${${var}}")
  string(REPLACE "-" "\\-" ${var} "${${var}}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" ${var} "${${var}}")
endforeach()
string(TOUPPER "${NAME}" title)
file(WRITE ${OUTPUT} ".TH ${title} 1 \"\" \"pelk ${VERSION}\" \"User Commands\"\n"
  ".SH NAME\n${NAME} \\- ${summary}\n"
  ".SH SYNOPSIS\n.nf\n${usage}\n.fi\n"
  ".SH DESCRIPTION\n.nf\n${body}.fi\n"
  ".SH SEE ALSO\npelk(1), pelk\\-fixed(1)\n")
