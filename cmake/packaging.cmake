# What `cmake --install` puts in place for an integrator: the public header, libVelmorandix.so and
# its version script, velmorandix.pc for pkg-config and a CMake package (find_package(Velmorandix)
# gives the imported target Velmorandix::Velmorandix). On a Linux host the host's stand-ins of the
# platform libraries the product needs go beside it (libZqNNAdapter.so, libhostprop.so), so that
# the installed library runs; it finds them through $ORIGIN and Debian's liblog by its folder.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VMX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Velmorandix)
set(VMX_INSTALL_MAPDIR ${CMAKE_INSTALL_DATADIR}/velmorandix)

target_include_directories(Velmorandix INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
install(TARGETS Velmorandix EXPORT VelmorandixTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES interface/velmorandix.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES interface/velmorandix.map DESTINATION ${VMX_INSTALL_MAPDIR})
if(NOT ANDROID)
  get_filename_component(vmx_liblog_dir "${VMX_LIBLOG}" DIRECTORY)
  set_target_properties(Velmorandix PROPERTIES INSTALL_RPATH "$ORIGIN;${vmx_liblog_dir}")
  set_target_properties(vmx_host_properties PROPERTIES EXPORT_NAME hostprop)
  set(vmx_platform_standins vmx_host_properties)
  if(TARGET vmx_host_adapter)
    list(APPEND vmx_platform_standins vmx_host_adapter)
    set_target_properties(vmx_host_adapter PROPERTIES EXPORT_NAME ZqNNAdapter
      INSTALL_RPATH "${vmx_liblog_dir}")
  endif()
  install(TARGETS ${vmx_platform_standins} EXPORT VelmorandixTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

install(EXPORT VelmorandixTargets NAMESPACE Velmorandix:: DESTINATION ${VMX_INSTALL_CMAKEDIR})
configure_package_config_file(cmake/VelmorandixConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/VelmorandixConfig.cmake INSTALL_DESTINATION ${VMX_INSTALL_CMAKEDIR}
  PATH_VARS VMX_INSTALL_MAPDIR)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/VelmorandixConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/VelmorandixConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/VelmorandixConfigVersion.cmake DESTINATION ${VMX_INSTALL_CMAKEDIR})

# The .pc file finds the prefix from its own folder, so that the installed tree may move.
file(RELATIVE_PATH VMX_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" VMX_PC_TO_PREFIX "${VMX_PC_TO_PREFIX}")
configure_file(cmake/velmorandix.pc.in ${CMAKE_CURRENT_BINARY_DIR}/velmorandix.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/velmorandix.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The sources of the product, one a line, for scripts/test_android_bp.sh to hold Android.bp to.
set(vmx_product_sources "")
get_target_property(vmx_internals vmx_core LINK_LIBRARIES)
foreach(target vmx_core ${vmx_internals})
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    if(source MATCHES "\\.cc$")
      get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${dir}")
      file(RELATIVE_PATH path "${PROJECT_SOURCE_DIR}" "${path}")
      list(APPEND vmx_product_sources "${path}")
    endif()
  endforeach()
endforeach()
list(SORT vmx_product_sources)
string(REPLACE ";" "\n" vmx_product_sources "${vmx_product_sources}")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/product_sources.txt CONTENT "${vmx_product_sources}\n")
