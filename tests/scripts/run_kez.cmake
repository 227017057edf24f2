# Runs the interpreter once and checks what it did; used by the interpreter tests of
# CMakeLists.txt, which write each case's settings into a small file that includes this one.
#
# Settings: KEZ (the program, set on the command line), WORK_DIR (for the input file),
# EMULATOR (empty natively), ARGS (a list), INPUT (text for standard input), STATUS
# (expected exit status), STDOUT (exact expected output, when set), STDERR (a regular
# expression the error output must match, when set).
# Line ends are compared as "\n": kez.exe writes "\r\n" through the Windows runtime.

set(input_file ${WORK_DIR}/cli_${NAME}.input)
file(WRITE ${input_file} "${INPUT}")
if(DEFINED OUTPUT_FILE)
  set(output OUTPUT_FILE ${OUTPUT_FILE})
else()
  set(output OUTPUT_VARIABLE stdout)
endif()
execute_process(COMMAND ${EMULATOR} ${KEZ} ${ARGS}
  INPUT_FILE ${input_file}
  ${output} ERROR_VARIABLE stderr RESULT_VARIABLE status)
string(REPLACE "\r\n" "\n" stdout "${stdout}")
string(REPLACE "\r\n" "\n" stderr "${stderr}")

set(failures "")
if(NOT status STREQUAL STATUS)
  string(APPEND failures "exit status ${status}, expected ${STATUS}\n")
endif()
if(DEFINED STDOUT AND NOT stdout STREQUAL STDOUT)
  string(APPEND failures "standard output:\n[${stdout}]\nexpected:\n[${STDOUT}]\n")
endif()
if(DEFINED STDERR AND NOT stderr MATCHES "${STDERR}")
  string(APPEND failures "error output:\n[${stderr}]\ndoes not match:\n[${STDERR}]\n")
endif()
if(failures)
  message(FATAL_ERROR "kez ${ARGS}\n${failures}")
endif()
