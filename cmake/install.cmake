# Install rules, pkg-config and CMake package files, man pages and the Debian package. The
# targets are defined by their deliverables' folders; this file only says where they go.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(SUITE_SOVERSION ${PROJECT_VERSION_MAJOR})
# Installed programs find the libraries beside them in the prefix, wherever it is.
file(RELATIVE_PATH _suite_bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
set(_suite_rpath "$ORIGIN/${_suite_bin_to_lib}")

# Libraries: versioned sonames (libreclib.so.1 -> libreclib.so.1.0.0), headers, pkg-config file,
# CMake package. The package files are written by hand because the libraries link the static
# platform layer privately and build from in-tree include folders: an exported target set would
# drag both along.
file(RELATIVE_PATH _suite_pc_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" _suite_pc_to_prefix "${_suite_pc_to_prefix}")
set(_suite_libs "")
foreach(lib reclib orthokit)
  if(NOT TARGET ${lib})
    continue()
  endif()
  list(APPEND _suite_libs ${lib})
  set_target_properties(${lib} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${SUITE_SOVERSION})
  install(TARGETS ${lib} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          NAMELINK_COMPONENT Runtime COMPONENT Runtime)
  install(FILES ${PROJECT_SOURCE_DIR}/include/${lib}.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
          COMPONENT Runtime)

  set(PC_NAME ${lib})
  set(PC_RELATIVE_PREFIX ${_suite_pc_to_prefix})
  if(lib STREQUAL "reclib")
    set(PC_DESCRIPTION "xBase database engine: DBF tables, DBT/FPT memos, NDX and NTX indexes")
  else()
    set(PC_DESCRIPTION "English spell checker with main, private and ignore dictionaries")
  endif()
  configure_file(${CMAKE_CURRENT_LIST_DIR}/suite.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${lib}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${lib}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Runtime)

  set(PKG_NAME ${lib})
  set(PKG_SOVERSION ${SUITE_SOVERSION})
  set(PKG_LIBDIR ${CMAKE_INSTALL_LIBDIR})
  set(PKG_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
  configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/suiteConfig.cmake.in
    ${PROJECT_BINARY_DIR}/cmake/${lib}Config.cmake
    INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${lib}
    PATH_VARS PKG_LIBDIR PKG_INCLUDEDIR)
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/${lib}ConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/cmake/${lib}Config.cmake
                ${PROJECT_BINARY_DIR}/cmake/${lib}ConfigVersion.cmake
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${lib} COMPONENT Runtime)
endforeach()
if(TARGET reclib)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/reclib DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
          COMPONENT Runtime)
endif()

# The spell checker looks for its dictionaries in the folder it was loaded from, so they go beside
# the installed library.
if(TARGET orthokit_dictionaries)
  foreach(lang US UK)
    install(FILES ${PROJECT_BINARY_DIR}/lib/Main${lang}.DIC DESTINATION ${CMAKE_INSTALL_LIBDIR}
            OPTIONAL COMPONENT Runtime)
  endforeach()
endif()

# The GTK dialog module is looked for beside liborthokit.so, like the dictionaries.
if(TARGET orthokit-gtk)
  install(TARGETS orthokit-gtk LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime)
endif()

# Programs, with their man pages.
foreach(pair "reclib-cli;reclib" "orthokit-cli;orthokit" "visitlog;visitlog" "portspd;portspd"
             "orthokit-dicbuild;-")
  list(GET pair 0 target)
  list(GET pair 1 page)
  if(NOT TARGET ${target})
    continue()
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${_suite_rpath}")
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
  if(NOT page STREQUAL "-")
    install(FILES ${PROJECT_SOURCE_DIR}/docs/man/${page}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
            COMPONENT Runtime)
  endif()
endforeach()
# The demo's bundled sample data (reclib demo --data PREFIX/share/reclib).
if(TARGET reclib-cli)
  install(FILES ${PROJECT_SOURCE_DIR}/data/customers.csv DESTINATION ${CMAKE_INSTALL_DATADIR}/reclib
          COMPONENT Runtime)
endif()

# The Python package over the installed library, where Debian's python3 finds it.
if(TARGET reclib)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/reclib
          DESTINATION lib/python3/dist-packages COMPONENT Runtime
          PATTERN __pycache__ EXCLUDE)
endif()

# cpack -G DEB: one package holding everything above, installed under /usr.
set(CPACK_PACKAGE_NAME reclib-suite)
set(CPACK_PACKAGE_VENDOR "reclib suite")
set(CPACK_PACKAGE_CONTACT "reclib suite maintainers <reclib@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "xBase database engine, spell checker and BBS caller-log tools")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 12)")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3")
set(CPACK_GENERATOR DEB)
include(CPack)
