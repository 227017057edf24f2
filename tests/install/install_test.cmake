# Installs the win32 build into a fresh prefix and uses the installation as a host developer
# would, under Wine: checks what was installed, builds examples/host/gl_host.c against the
# CMake package (as C and as C++) and with the README's link lines (the README shows that host
# as it is), links it through an import library made from the .def file, checks what a missing
# DLL looks like, and packs the ZIP.
#
# cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DTOOLCHAIN=... -DEMULATOR=...
#       -DOBJDUMP=... -DDLLTOOL=... -DCPACK=... -DVERSION=x.y.z -P install_test.cmake

set(prefix ${WORK_DIR}/prefix)
set(host_source ${SOURCE_DIR}/examples/host/gl_host.c)
set(host_output "cleared to 51 102 191")  # the colours gl_host.c's script chooses
string(REGEX MATCH "^([0-9]+)\\.([0-9]+)" _ ${VERSION})
set(major ${CMAKE_MATCH_1})
set(minor ${CMAKE_MATCH_2})

# run(DIR dir COMMAND...): runs the command in dir; stops the test with its output on failure.
# The output is left in run_output.
function(run)
  cmake_parse_arguments(R "" "DIR" "COMMAND" ${ARGN})
  execute_process(COMMAND ${R_COMMAND} WORKING_DIRECTORY ${R_DIR}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${R_COMMAND}\n${out}${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# run_host(exe): runs the host under Wine from its own directory and checks what it printed.
function(run_host exe)
  get_filename_component(dir ${exe} DIRECTORY)
  run(DIR ${dir} COMMAND ${EMULATOR} ${exe})
  if(NOT run_output MATCHES "${host_output}")
    message(FATAL_ERROR "${exe} printed '${run_output}', not '${host_output}'")
  endif()
  message(STATUS "ran ${exe}")
endfunction()

function(utf16_hex text out)
  string(HEX "${text}" hex)
  string(REGEX REPLACE "(..)" "\\100" hex "${hex}")
  set(${out} ${hex} PARENT_SCOPE)
endfunction()

# check_binary(file): stripped, with its debug information beside it, the project's image
# version and a version resource that names the project's version.
function(check_binary file)
  run(DIR ${WORK_DIR} COMMAND ${OBJDUMP} -h ${file})
  if(NOT run_output MATCHES "\\.gnu_debuglink" OR run_output MATCHES "\\.debug_info")
    message(FATAL_ERROR "${file} is not stripped with a link to its debug information")
  endif()
  run(DIR ${WORK_DIR} COMMAND ${OBJDUMP} -h ${file}.debug)
  if(NOT run_output MATCHES "\\.debug_info")
    message(FATAL_ERROR "${file}.debug holds no debug information")
  endif()
  run(DIR ${WORK_DIR} COMMAND ${OBJDUMP} -p ${file})
  if(NOT run_output MATCHES "MajorImageVersion[ \t]+${major}\n" OR
     NOT run_output MATCHES "MinorImageVersion[ \t]+${minor}\n")
    message(FATAL_ERROR "${file} does not carry the image version ${major}.${minor}")
  endif()
  file(READ ${file} content HEX)
  utf16_hex("ProductVersion" key)
  utf16_hex("${VERSION}" value)
  if(NOT content MATCHES "${key}0000(0000)?${value}0000")
    message(FATAL_ERROR "${file} has no version resource with ProductVersion ${VERSION}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

# ---- The installation ------------------------------------------------------------------------
run(DIR ${WORK_DIR} COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
set(installed
  bin/zorp32.dll bin/zorp32.dll.debug bin/kez.exe bin/kez.exe.debug
  lib/libzorp32.dll.a lib/zorp32.def include/kez.h include/vorn.h include/quib.h
  lib/cmake/zorp32/zorp32Config.cmake lib/cmake/zorp32/zorp32ConfigVersion.cmake
  share/doc/zorp32/README.md share/doc/zorp32/LICENSE)
if(EXISTS ${BUILD_DIR}/zorp_demo.exe)
  list(APPEND installed bin/zorp_demo.exe)
endif()
if(EXISTS ${SOURCE_DIR}/examples/demo)
  list(APPEND installed share/zorp32/demo)
endif()
foreach(path ${installed})
  if(NOT EXISTS ${prefix}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
file(STRINGS ${prefix}/lib/zorp32.def first_line LIMIT_COUNT 1)
if(NOT first_line STREQUAL "LIBRARY \"zorp32.dll\"")
  message(FATAL_ERROR "zorp32.def begins with '${first_line}', not its LIBRARY line")
endif()
check_binary(${prefix}/bin/zorp32.dll)
check_binary(${prefix}/bin/kez.exe)
run(DIR ${WORK_DIR} COMMAND ${EMULATOR} ${prefix}/bin/kez.exe -v)  # the stripped pair still runs
if(NOT run_output MATCHES "^Kez 5\\.3")
  message(FATAL_ERROR "the installed kez.exe -v printed '${run_output}'")
endif()

# ---- A host project with find_package(zorp32) ------------------------------------------------
set(consumer ${WORK_DIR}/consumer)
run(DIR ${WORK_DIR} COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/consumer -B ${consumer}
    -G "Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_BUILD_TYPE=Release -DHOST_SOURCE=${host_source})
run(DIR ${WORK_DIR} COMMAND ${CMAKE_COMMAND} --build ${consumer})
run_host(${consumer}/gl_host_c.exe)
run_host(${consumer}/gl_host_cpp.exe)

# ---- The README's minimal host and link lines, exactly ($ZORP32 is the installation) ----------
file(READ ${SOURCE_DIR}/README.md readme)
file(READ ${host_source} host_text)
string(FIND "${readme}" "```c\n${host_text}```" position)
if(position EQUAL -1)
  message(FATAL_ERROR "the README does not show examples/host/gl_host.c as it is")
endif()
file(STRINGS ${SOURCE_DIR}/README.md link_lines REGEX "^i686-w64-mingw32-g(cc|\\+\\+) .*-lzorp32")
list(LENGTH link_lines count)
if(NOT count EQUAL 2)
  message(FATAL_ERROR "the README does not give one C and one C++ link line: ${link_lines}")
endif()
foreach(line ${link_lines})
  string(REGEX MATCH " (host\\.c(pp)?) " source "${line}")
  set(dir ${WORK_DIR}/readme_${CMAKE_MATCH_1})
  file(MAKE_DIRECTORY ${dir})
  configure_file(${host_source} ${dir}/${CMAKE_MATCH_1} COPYONLY)
  file(COPY ${prefix}/bin/zorp32.dll DESTINATION ${dir})
  string(REPLACE "$ZORP32" "${prefix}" line "${line}")
  separate_arguments(command UNIX_COMMAND "${line}")
  run(DIR ${dir} COMMAND ${command})
  run_host(${dir}/host.exe)
endforeach()

# ---- An import library made from the .def file, as other tool chains do ----------------------
set(dir ${WORK_DIR}/from_def)
file(MAKE_DIRECTORY ${dir})
file(COPY ${prefix}/bin/zorp32.dll DESTINATION ${dir})
run(DIR ${dir} COMMAND ${DLLTOOL} -d ${prefix}/lib/zorp32.def -l ${dir}/zorp32.lib)
run(DIR ${dir} COMMAND i686-w64-mingw32-gcc -I${prefix}/include ${host_source} ${dir}/zorp32.lib
    -lopengl32 -o ${dir}/host.exe)
run_host(${dir}/host.exe)

# ---- Without zorp32.dll beside it (nor in the current directory) the host does not start ------
set(dir ${WORK_DIR}/without_dll)
file(MAKE_DIRECTORY ${dir})
file(COPY ${WORK_DIR}/from_def/host.exe DESTINATION ${dir})
execute_process(COMMAND ${EMULATOR} ${dir}/host.exe WORKING_DIRECTORY ${dir}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 53 OR NOT out STREQUAL "")
  message(FATAL_ERROR "without the DLL: status ${status}, output '${out}'")
endif()

# ---- The ZIP --------------------------------------------------------------------------------
run(DIR ${WORK_DIR} COMMAND ${CPACK} -G ZIP -B ${WORK_DIR}/package --config ${BUILD_DIR}/CPackConfig.cmake)
file(GLOB zip ${WORK_DIR}/package/*.zip)
run(DIR ${WORK_DIR} COMMAND ${CMAKE_COMMAND} -E tar tf ${zip})
foreach(path ${installed})
  if(NOT run_output MATCHES "/${path}")
    message(FATAL_ERROR "not in ${zip}: ${path}")
  endif()
endforeach()
message(STATUS "packed ${zip}")
