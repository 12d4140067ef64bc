// The key-expression evaluator as the index families use it.
#pragma once

#include <cstdint>
#include <string_view>

#include "frame/frame.hpp"
#include "reclib/expr.h"

namespace reclib {

// Evaluates `expression` against the current record of the open table `table`. The text must
// already be in the form DBEVALUATESTR gives it (no blanks, upper case: the key expression stored
// in an index); it is not changed. The string_view form need not be NUL-terminated (it ends at
// its first NUL, if any, and is evaluated from a terminated copy, since host functions read the
// text as a C string).
//
// On success (0) `result` holds the value block, its type letter and length; the caller owns the
// block and frees it with mem_free (DBFREEMEMORY) or hands it on. Types: 'C' text + NUL, length =
// text length; 'N'/'F' an 8-byte double, length 8; 'D' the date text in the task's style + NUL,
// length = text length; 'L' 1 byte; 'M' 4 bytes; DB_TYPE_NONE (32) for an empty expression (an
// empty string block, length 0).
// On failure (negative, logged) result.value is null and no block is left.
// Loads the task and makes `table` current (DBLockDataStruc): -213 for a handle that is not an
// open table. Callable from inside another export (the library lock is recursive).
Status DBEvaluateStr(FileHandle table, std::string_view expression, EvalResult& result);
Status DBEvaluateStr(FileHandle table, const char* expression, EvalResult& result);

// Binary search of the calling task's parse table for an entry whose name begins `text`. Returns
// true and its index, or false and the index at which an entry for `text` would be inserted.
// Needs the task loaded (current_task()); an unregistered task has an empty table.
bool DBFindParseEntry(std::string_view text, std::uint16_t& index);

}  // namespace reclib
