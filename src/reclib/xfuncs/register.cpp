// reclib_ext_register_functions: the xBase function set in the calling task's parse table.
#include <cstdio>
#include <new>

#include "frame/frame.hpp"
#include "xfuncs/xfuncs.hpp"

namespace reclib::xfuncs {
namespace {

// No exception leaves a callback: the evaluator calls it through a C function pointer.
template <std::int16_t (*F)(EvalTerm*)>
std::int16_t safe(EvalTerm* t) noexcept {
  try {
    return F(t);
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  } catch (...) {
    return kBadExpr;
  }
}

struct Entry {
  const char* name;
  DBParseCallback callback;
};

constexpr Entry kFunctions[] = {
    {"UPPER(", safe<fn_upper>},     {"LOWER(", safe<fn_lower>},     {"TRIM(", safe<fn_trim>},
    {"RTRIM(", safe<fn_trim>},      {"LTRIM(", safe<fn_ltrim>},     {"ALLTRIM(", safe<fn_alltrim>},
    {"DTOS(", safe<fn_dtos>},       {"STR(", safe<fn_str>},         {"VAL(", safe<fn_val>},
    {"DESCEND(", safe<fn_descend>}, {"IIF(", safe<fn_iif>},         {"EMPTY(", safe<fn_empty>},
    {"!", safe<fn_not>},            {".NOT.", safe<fn_not>},        {"\"", safe<fn_quote2>},
    {"'", safe<fn_quote1>},
};

}  // namespace
}  // namespace reclib::xfuncs

RECLIB_EXPORT int16_t reclib_ext_register_functions(void) {
  for (const auto& e : reclib::xfuncs::kFunctions) {
    char name[16] = {};
    std::snprintf(name, sizeof name, "%s", e.name);  // DBADDPARSEENTRY raises the text in place
    const int16_t st = DBADDPARSEENTRY(name, e.callback);
    if (st < 0) return st;
  }
  return 0;
}
