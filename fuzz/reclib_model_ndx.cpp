// Differential fuzz target: operations on NDX indexes, each checked against the model (model_fuzz.hpp).
#include "model_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return modelfuzz::run({indexmodel::Kind::kNdx}, "reclib-fuzz-model-ndx", data, size);
}
