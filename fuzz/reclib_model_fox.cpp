// Differential fuzz target: operations on FoxBase IDX, compact IDX and CDX files (the input's
// first byte picks the form), each checked against the model (model_fuzz.hpp).
#include "model_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using indexmodel::Kind;
  return modelfuzz::run({Kind::kFoxBase, Kind::kCompactIdx, Kind::kCdx}, "reclib-fuzz-model-fox", data, size);
}
