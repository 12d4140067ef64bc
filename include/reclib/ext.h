/* The project's own additions beyond the DB... export set.
 *
 * reclib_ext_register_functions registers the common xBase functions of index key expressions in
 * the calling task's parse table (DBADDPARSEENTRY), so that DBEVALUATESTR and every make-key and
 * build call of that task understand them:
 *
 *   UPPER(c) LOWER(c)             C, the argument's length; ASCII letters only change case
 *   TRIM(c) RTRIM(c) LTRIM(c) ALLTRIM(c)   C without trailing / leading / both blanks
 *   DTOS(d)                       C 8, yyyymmdd; 8 blanks for a blank date
 *   STR(n[,w[,d]])                C w (default 10, 0 decimals), rounded half away from zero,
 *                                 w asterisks when the number does not fit (replaces the built-in
 *                                 STR, which grows the text instead)
 *   VAL(c)                        N, the leading number of the text (0 when there is none)
 *   DESCEND(x)                    C: each byte b becomes 256 - b (0 stays 0), the argument's length;
 *                                 N: -n; D: N, minus the day number; L: the opposite
 *   IIF(cond,a,b)                 a or b; cond is a logical term, a number (not 0 = true) or a
 *                                 comparison term op term with op one of = == # <> != < <= > >= $
 *   EMPTY(x)                      L: blank text, 0, blank date, false
 *   !x  .NOT.x                    L, the opposite of a logical term
 *   "text"  'text'                C literals (DBEVALUATESTR removes blanks and raises letters first)
 *
 * An argument is a whole expression (UPPER(LAST+FIRST)); LEFT, RIGHT, SUBSTR and DTOC nest as
 * built-ins. Returns 0, or the negative code of the first registration that failed (-259 for a
 * thread that has not called DBINITIALIZE). Calling it again is harmless: names already present
 * (DBADDPARSEENTRY's 211) are left as they are. The library's behaviour without this call is
 * unchanged. */
#ifndef RECLIB_EXT_H
#define RECLIB_EXT_H

#include "reclib/frame.h"

#ifdef __cplusplus
extern "C" {
#endif

RECLIB_API int16_t reclib_ext_register_functions(void);

#ifdef __cplusplus
}
#endif

#endif
