# The benchmark reads its corpus from orthokit_corpus.py's output and loads MainUS.DIC as built.
add_dependencies(bench_${name} orthokit_dictionaries)
target_compile_definitions(bench_${name} PRIVATE
  ORTHOKIT_BENCH_DIC="${PROJECT_BINARY_DIR}/lib/MainUS.DIC"
  ORTHOKIT_BENCH_CORPUS_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/orthokit_corpus.py")
