# The scale benchmark runs shapelib's DBF API side by side when libshp is installed.
find_path(SHAPELIB_INCLUDE shapefil.h)
find_library(SHAPELIB_LIBRARY shp)
if(SHAPELIB_INCLUDE AND SHAPELIB_LIBRARY)
  target_include_directories(bench_reclib_scale PRIVATE ${SHAPELIB_INCLUDE})
  target_link_libraries(bench_reclib_scale PRIVATE ${SHAPELIB_LIBRARY})
  target_compile_definitions(bench_reclib_scale PRIVATE RECLIB_BENCH_SHAPELIB=1)
endif()
