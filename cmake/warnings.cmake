# Narrow exceptions to the warning set, one file and one compiler at a time.

# GCC 12 at -O3 reports a -Wrestrict overlap inside std::string's operator+ as inlined into
# WriteProfileString (a known false positive of libstdc++'s char_traits::copy).
if(TARGET orthokit_obj AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set_source_files_properties(${PROJECT_SOURCE_DIR}/src/orthokit/inifile.cpp
    DIRECTORY ${PROJECT_SOURCE_DIR}/src/orthokit
    PROPERTIES COMPILE_OPTIONS -Wno-restrict)
endif()
