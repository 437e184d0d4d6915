# Installs the library so that C consumers find it with pkg-config or find_package(vantel_parlan),
# and C++ consumers with find_package(vantel_parlan).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS vantel_parlan EXPORT vantel_parlanTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The public headers: the C interface (parlan.h, version.h) and the C++ API (*.hpp).
file(GLOB installed_headers ${PROJECT_SOURCE_DIR}/include/vantel_parlan/*.h ${PROJECT_SOURCE_DIR}/include/vantel_parlan/*.hpp)
install(FILES ${installed_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vantel_parlan)

set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/vantel_parlan)
install(EXPORT vantel_parlanTargets NAMESPACE vantel_parlan:: DESTINATION ${config_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/vantel_parlanConfig.cmake.in
  ${PROJECT_BINARY_DIR}/vantel_parlanConfig.cmake INSTALL_DESTINATION ${config_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vantel_parlanConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vantel_parlanConfig.cmake ${PROJECT_BINARY_DIR}/vantel_parlanConfigVersion.cmake
  DESTINATION ${config_dir})

# The prefix is taken relative to the file itself, so an installation can be moved or installed
# with cmake --install --prefix.
file(RELATIVE_PATH PC_RELATIVE_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" PC_RELATIVE_PREFIX "${PC_RELATIVE_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/vantel_parlan.pc.in ${PROJECT_BINARY_DIR}/vantel_parlan.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vantel_parlan.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
