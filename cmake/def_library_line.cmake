# Run after zorp32.dll is linked: puts the LIBRARY line in front of the exports the linker
# wrote to the .def file (DEF_FILE), naming the DLL (LIBRARY).
file(READ ${DEF_FILE} exports)
if(NOT exports MATCHES "^LIBRARY ")
  file(WRITE ${DEF_FILE} "LIBRARY \"${LIBRARY}\"\n${exports}")
endif()
