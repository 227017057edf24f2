# Installation of the win32 build and its package:
#   bin/                  zorp32.dll, kez.exe and the demo, stripped, each with NAME.debug
#   lib/                  the import library libzorp32.dll.a and zorp32.def
#   include/              kez.h, vorn.h and the generated quib.h
#   lib/cmake/zorp32/     the CMake package: find_package(zorp32) gives zorp32::zorp32
#   share/zorp32/demo/    the demo's scenes
#   share/doc/zorp32/     README.md and LICENSE
# `cmake --install` installs them; `cpack` (top-level builds) packs them into a ZIP.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZORP_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zorp32)

# zorp_install_binary(target [EXPORT set]) installs a DLL or program with its debug
# information split off.
function(zorp_install_binary target)
  cmake_parse_arguments(I "" "EXPORT" "" ${ARGN})
  if(I_EXPORT)
    set(export EXPORT ${I_EXPORT})
  endif()
  install(TARGETS ${target} ${export}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(CODE "set(OBJCOPY [[${CMAKE_OBJCOPY}]])
set(BINARY [[${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${target}>]])
include([[${PROJECT_SOURCE_DIR}/cmake/split_debug_info.cmake]])")
endfunction()

# The library, under the name a parent project that adds this tree sees as well.
add_library(zorp32::zorp32 ALIAS zorp32)
zorp_install_binary(zorp32 EXPORT zorp32Targets)
install(FILES ${ZORP_DEF_FILE} DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/kez.h ${PROJECT_SOURCE_DIR}/include/vorn.h
              ${ZORP_QUIB_HEADER}
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

install(EXPORT zorp32Targets NAMESPACE zorp32:: DESTINATION ${ZORP_PACKAGE_DIR})
file(WRITE ${PROJECT_BINARY_DIR}/zorp32Config.cmake
  "include(\"\${CMAKE_CURRENT_LIST_DIR}/zorp32Targets.cmake\")\n")
# Before 1.0 a minor version may break the interface. The size of a pointer is checked too:
# a 64-bit project cannot use this 32-bit DLL.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zorp32ConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zorp32Config.cmake ${PROJECT_BINARY_DIR}/zorp32ConfigVersion.cmake
        DESTINATION ${ZORP_PACKAGE_DIR})

# The demo comes from apps/demo and examples/demo when the tree has them; its target exists
# only once the whole root directory has been read, hence the deferred call.
function(zorp_install_demo)
  if(TARGET zorp_demo)
    zorp_version_info(zorp_demo "zorp32 demo: Kez scenes drawn with OpenGL")
    zorp_install_binary(zorp_demo)
  endif()
  if(EXISTS ${PROJECT_SOURCE_DIR}/examples/demo)
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/demo/
            DESTINATION ${CMAKE_INSTALL_DATADIR}/zorp32/demo)
  endif()
endfunction()
cmake_language(DEFER CALL zorp_install_demo)

if(PROJECT_IS_TOP_LEVEL)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_VENDOR "the zorp32 developers")
  set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-win32)
  include(CPack)
endif()
