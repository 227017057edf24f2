# Renders a scene twice with a fixed step and checks that both screenshots are the same
# pixels and that the probes find the expected colours.
#   cmake -DEMULATOR=... -DDEMO=... -DPYTHON=... -DCHECKER=... -DSCENE=... -DOUT=prefix
#         -DFRAMES=n "-DPROBES=x,y=r,g,b ..." -P run_scene.cmake
foreach(run a b)
  execute_process(COMMAND ${EMULATOR} ${DEMO} --frames ${FRAMES} --fixed-step 0.0166666666666667
                          --screenshot ${OUT}_${run}.png ${SCENE}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the demo failed on ${SCENE} (${status}):\n${output}${errors}")
  endif()
endforeach()
separate_arguments(probes UNIX_COMMAND "${PROBES}")
set(probe_arguments)
foreach(probe ${probes})
  list(APPEND probe_arguments --probe ${probe})
endforeach()
execute_process(COMMAND ${PYTHON} ${CHECKER} ${OUT}_b.png --same ${OUT}_a.png ${probe_arguments}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the screenshot of ${SCENE} is not as expected")
endif()
