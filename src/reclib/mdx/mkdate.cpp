// DBD4DATETOKEY and DBD4KEYTODATE: a date tag's key is the NDX date key, made by the one routine.
#include "mdx/mdx.hpp"
#include "reclib/ndx.h"

using namespace reclib;

RECLIB_EXPORT int16_t DBD4DATETOKEY(void* key, const char* date, uint16_t date_style) {
  return DBD3DATETOKEY(key, date, date_style);
}

RECLIB_EXPORT int16_t DBD4KEYTODATE(char* date, uint16_t date_style, const void* key) {
  return DBD3KEYTODATE(date, date_style, key);
}
