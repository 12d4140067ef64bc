// Differential fuzz target: operations on NTX indexes, each checked against the model (model_fuzz.hpp).
#include "model_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return modelfuzz::run({indexmodel::Kind::kNtx}, "reclib-fuzz-model-ntx", data, size);
}
