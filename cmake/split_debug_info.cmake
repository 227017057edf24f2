# Run at install time for one installed binary (BINARY, relative to the prefix): its debug
# information moves into BINARY.debug beside it, and the binary is stripped, keeping a link
# (.gnu_debuglink) by which a debugger finds that file.
set(binary "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${BINARY}")
message(STATUS "Splitting the debug information: ${binary}.debug")
execute_process(COMMAND ${OBJCOPY} --only-keep-debug ${binary} ${binary}.debug
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${OBJCOPY} --strip-all --add-gnu-debuglink=${binary}.debug ${binary}
                COMMAND_ERROR_IS_FATAL ANY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES ${binary}.debug)
