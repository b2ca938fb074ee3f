# What an installed morlix offers other builds: the CMake package
# (find_package(morlix) giving morlix::morlix) and morlix.pc. Both locate the
# prefix from their own place, so an installed tree may be moved.
include(CMakePackageConfigHelpers)

set(MORLIX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/morlix)
install(EXPORT morlixTargets NAMESPACE morlix:: DESTINATION ${MORLIX_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/morlixConfig.cmake.in
  ${PROJECT_BINARY_DIR}/morlixConfig.cmake INSTALL_DESTINATION ${MORLIX_CMAKE_DIR})
# Same major version: the SONAME promises nothing across majors.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/morlixConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/morlixConfig.cmake ${PROJECT_BINARY_DIR}/morlixConfigVersion.cmake
  DESTINATION ${MORLIX_CMAKE_DIR})

# morlix.pc names its directories relative to ${pcfiledir}; directories given
# as absolute paths stay absolute.
set(MORLIX_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH MORLIX_PC_TO_PREFIX /prefix/${MORLIX_PC_DIR} /prefix)
string(REGEX REPLACE "/$" "" MORLIX_PC_TO_PREFIX "${MORLIX_PC_TO_PREFIX}")
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(MORLIX_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
else()
  set(MORLIX_PC_PREFIX "\${pcfiledir}/${MORLIX_PC_TO_PREFIX}")
endif()
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(MORLIX_PC_${kind} ${CMAKE_INSTALL_${kind}})
  else()
    set(MORLIX_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/scripts/morlix.pc.in ${PROJECT_BINARY_DIR}/morlix.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/morlix.pc DESTINATION ${MORLIX_PC_DIR})
