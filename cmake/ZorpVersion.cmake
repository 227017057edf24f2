# zorp_version_info(target description) gives a Windows binary of the project the project's
# version (project(VERSION) in the root CMakeLists.txt) twice: as a version resource (what the
# file's properties show) and as the image version of its PE header.
function(zorp_version_info target description)
  get_target_property(type ${target} TYPE)
  get_target_property(stem ${target} OUTPUT_NAME)
  if(NOT stem)
    set(stem ${target})
  endif()
  if(type STREQUAL "SHARED_LIBRARY")
    set(ZORP_FILE_TYPE VFT_DLL)
    set(ZORP_FILE_NAME ${stem}${CMAKE_SHARED_LIBRARY_SUFFIX})
  else()
    set(ZORP_FILE_TYPE VFT_APP)
    set(ZORP_FILE_NAME ${stem}${CMAKE_EXECUTABLE_SUFFIX})
  endif()
  set(ZORP_FILE_STEM ${stem})
  set(ZORP_FILE_DESCRIPTION ${description})
  set(resource ${PROJECT_BINARY_DIR}/version/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${resource} @ONLY)
  target_sources(${target} PRIVATE ${resource})
  # CMake's link rule already passes an image version (0.0, from the VERSION property, which
  # would also rename executables here): the options given as link items come after it, and
  # the linker keeps the last.
  target_link_libraries(${target} PRIVATE
    -Wl,--major-image-version,${PROJECT_VERSION_MAJOR},--minor-image-version,${PROJECT_VERSION_MINOR})
endfunction()
