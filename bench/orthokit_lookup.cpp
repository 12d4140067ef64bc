// Words checked per second and suggestion lists per second on real text with misspellings,
// through the exported calls, with the American dictionary as built.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "orthokit.h"
#include "state.hpp"

namespace {

// misspelled is a subset of words in the same order, repeats kept. dir stays empty when no scratch
// directory could be made, which main checks before removing it.
struct Corpus {
  std::vector<std::string> words;
  std::vector<std::string> misspelled;
  std::string dir;
};

// Built on the first call and kept for the whole process; the benchmarks call it ahead of their
// timed loops, so the script and the dictionary load are not measured.
Corpus& Load() {
  static Corpus c = [] {
    Corpus corpus;
    FILE* p = ::popen("python3 " ORTHOKIT_BENCH_CORPUS_SCRIPT, "r");
    if (p != nullptr) {
      char line[512];
      while (std::fgets(line, sizeof line, p) != nullptr) {
        std::string w(line);
        while (!w.empty() && (w.back() == '\n' || w.back() == '\r')) w.pop_back();
        if (!w.empty()) corpus.words.push_back(w);
      }
      ::pclose(p);
    }
    // The library's files in a directory of the benchmark's own.
    std::string tmpl = (std::filesystem::temp_directory_path() / "orthokit-bench-XXXXXX").string();
    // mkdtemp replaces the X's in place, so tmpl holds the real path afterwards.
    if (::mkdtemp(tmpl.data()) != nullptr) {
      corpus.dir = tmpl;
      std::filesystem::copy_file(ORTHOKIT_BENCH_DIC, corpus.dir + "/MainUS.DIC");
      orthokit::ReloadLibrary(corpus.dir);
      if (ORTHOKITINIT() != -1) std::fprintf(stderr, "orthokit: dictionary not loaded\n");
    }
    if (corpus.words.empty()) {
      std::fprintf(stderr, "orthokit: no corpus (python3 " ORTHOKIT_BENCH_CORPUS_SCRIPT ")\n");
      std::exit(1);
    }
    // Has to follow the dictionary load, since a 0 from SPELLCHECK decides what counts as
    // misspelled.
    for (const auto& w : corpus.words) {
      if (SPELLCHECK(w.c_str()) == 0) corpus.misspelled.push_back(w);
    }
    return corpus;
  }();
  return c;
}

void BM_SpellCheck(benchmark::State& state) {
  const Corpus& c = Load();
  std::int64_t known = 0;
  for (auto _ : state) {
    for (const auto& w : c.words) known += SPELLCHECK(w.c_str());
  }
  benchmark::DoNotOptimize(known);
  // One iteration is a pass over the whole corpus, and kIsRate divides the total by the measured
  // time: 1,000 words and 50 passes in 2 seconds give 25,000 words/s.
  state.counters["words/s"] = benchmark::Counter(static_cast<double>(c.words.size()) * state.iterations(),
                                                 benchmark::Counter::kIsRate);
  state.counters["words"] = static_cast<double>(c.words.size());
}
BENCHMARK(BM_SpellCheck)->Unit(benchmark::kMillisecond);

void BM_SuggestWordList(benchmark::State& state) {
  const Corpus& c = Load();
  std::size_t chars = 0;
  for (auto _ : state) {
    // Taking the length reads each returned list to its NUL; the sum goes to DoNotOptimize so that
    // this work is not dropped.
    for (const auto& w : c.misspelled) chars += std::char_traits<char>::length(SUGGESTWORDLIST(w.c_str()));
  }
  benchmark::DoNotOptimize(chars);
  state.counters["lists/s"] = benchmark::Counter(static_cast<double>(c.misspelled.size()) * state.iterations(),
                                                 benchmark::Counter::kIsRate);
  state.counters["misspelled"] = static_cast<double>(c.misspelled.size());
}
BENCHMARK(BM_SuggestWordList)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  orthokit::UnloadLibrary();
  const Corpus& c = Load();
  std::error_code ec;
  // With the error_code overload a failed removal does not throw.
  if (!c.dir.empty()) std::filesystem::remove_all(c.dir, ec);
  return 0;
}
