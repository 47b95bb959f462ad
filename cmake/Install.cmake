# What `cmake --install` puts under the prefix (GNU layout):
#   bin/histconv, bin/recfile
#   <libdir>/libprotr.a, <libdir>/libprotr.so.1.0.0 (soname libprotr.so.1), libprotr.so
#   <includedir>/qavhist/{protr,recmgr,dos}/...   the public headers
#   <libdir>/pkgconfig/protr.pc
#   <libdir>/cmake/protr/   find_package(protr): protr::protr (shared), protr::protr_static
#   <mandir>/man1/histconv.1, recfile.1, <mandir>/man3/protr.3
include(CMakePackageConfigHelpers)

set(PROTR_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/protr)
set(PROTR_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set_target_properties(protr_shared PROPERTIES EXPORT_NAME protr)
set_target_properties(protr PROPERTIES EXPORT_NAME protr_static)
install(TARGETS protr protr_shared EXPORT protrTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT protrTargets NAMESPACE protr:: DESTINATION ${PROTR_CMAKE_DIR})

get_property(public_headers GLOBAL PROPERTY QAV_PUBLIC_HEADERS)
foreach(header ${public_headers})
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/${header}
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${QAV_INCLUDE_SUBDIR}/${folder})
endforeach()

foreach(program histconv recfile)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/protrConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/protrConfig.cmake
                              INSTALL_DESTINATION ${PROTR_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/protrConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/protrConfig.cmake
              ${PROJECT_BINARY_DIR}/protrConfigVersion.cmake
        DESTINATION ${PROTR_CMAKE_DIR})

# The pkg-config file finds the prefix from its own place, so the installed tree can be
# moved (or installed with --prefix) and still be right.
file(RELATIVE_PATH PROTR_PC_TO_PREFIX /prefix/${PROTR_PKGCONFIG_DIR} /prefix)
string(REGEX REPLACE "/$" "" PROTR_PC_TO_PREFIX "${PROTR_PC_TO_PREFIX}")
list(TRANSFORM RECMGR_ENGINE_LIBS PREPEND -l OUTPUT_VARIABLE PROTR_PC_PRIVATE_LIBS)
list(JOIN PROTR_PC_PRIVATE_LIBS " " PROTR_PC_PRIVATE_LIBS)
configure_file(${CMAKE_CURRENT_LIST_DIR}/protr.pc.in ${PROJECT_BINARY_DIR}/protr.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/protr.pc DESTINATION ${PROTR_PKGCONFIG_DIR})
