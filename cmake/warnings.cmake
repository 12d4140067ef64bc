# Narrow exceptions to the warning set.

# GCC 12 at -O3 reports a -Wrestrict overlap inside libstdc++'s std::string operator+ ("text" +
# std::string&&) wherever it is inlined (GCC bug 105651, fixed in GCC 13): src/orthokit/inifile.cpp
# and src/visitlog/graphs.cpp among others. Only GCC 12's Release builds (-O3) are affected, so
# only they lose the warning.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options($<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CONFIG:Release>>:-Wno-restrict>)
endif()
