// Differential fuzz target: operations on MDX files of one or two tags, each checked against the model
// (model_fuzz.hpp).
#include "model_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return modelfuzz::run({indexmodel::Kind::kMdx}, "reclib-fuzz-model-mdx", data, size);
}
