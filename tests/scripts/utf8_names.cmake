# Runs the interpreter on a script named "日本.kez" in a fresh folder; the script writes a
# file "ü.txt" and prints its own name. Passes when the folder, as the file system shows it,
# holds "ü.txt" with the bytes written.
#
# Settings: KEZ (the program), EMULATOR (empty natively), WORK_DIR (the folder to use).
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
file(WRITE "${WORK_DIR}/日本.kez"
  "local file = assert(io.open('ü.txt', 'w'))\nfile:write('written through a UTF-8 name')\nfile:close()\nio.write(arg[0])\n")
execute_process(COMMAND ${EMULATOR} ${KEZ} 日本.kez WORKING_DIRECTORY ${WORK_DIR}
  OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr RESULT_VARIABLE status)
set(failures "")
if(NOT status EQUAL 0)
  string(APPEND failures "exit status ${status}: ${stderr}\n")
endif()
if(NOT stdout STREQUAL "日本.kez")
  string(APPEND failures "arg[0] printed as [${stdout}]\n")
endif()
if(EXISTS "${WORK_DIR}/ü.txt")
  file(READ "${WORK_DIR}/ü.txt" content)
  if(NOT content STREQUAL "written through a UTF-8 name")
    string(APPEND failures "ü.txt holds [${content}]\n")
  endif()
else()
  file(GLOB found RELATIVE ${WORK_DIR} ${WORK_DIR}/*)
  string(APPEND failures "no file ü.txt; the folder holds: ${found}\n")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
