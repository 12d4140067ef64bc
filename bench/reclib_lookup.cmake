# SQLite is the rival of the point-lookup benchmark.
find_library(SQLITE3_LIBRARY sqlite3 REQUIRED)
target_link_libraries(bench_reclib_lookup PRIVATE ${SQLITE3_LIBRARY})
