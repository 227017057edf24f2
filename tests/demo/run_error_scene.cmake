# Runs the demo on a scene that fails and checks that it ends with a non-zero status and the
# expected message on standard error (with a traceback when TRACEBACK is set).
#   cmake -DEMULATOR=... -DDEMO=... -DSCENE=... -DMESSAGE=regex [-DTRACEBACK=1] -P run_error_scene.cmake
execute_process(COMMAND ${EMULATOR} ${DEMO} --frames 5 --fixed-step 0.01 ${SCENE}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(status EQUAL 0)
  message(FATAL_ERROR "the demo succeeded on ${SCENE}:\n${output}")
endif()
if(NOT errors MATCHES "zorp_demo: [^\n]*${MESSAGE}")
  message(FATAL_ERROR "expected '${MESSAGE}' on standard error, got:\n${errors}")
endif()
if(TRACEBACK AND NOT errors MATCHES "stack traceback:\r?\n\t")
  message(FATAL_ERROR "expected a traceback, got:\n${errors}")
endif()
if(errors MATCHES "wine:|err:|fixme:")
  message(FATAL_ERROR "unexpected noise on standard error:\n${errors}")
endif()
