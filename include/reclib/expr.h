/* Key expressions: the evaluator and the per-task parse table of host-defined functions.
 *
 * An expression is a sequence of terms joined by "+" and "-". A term is a field name of the table,
 * a numeric literal (digits and "."), a bare word (its own text, at most 10 characters), one of the
 * built-ins DTOC(d[,1]), LEFT(s,n), RIGHT(s,n), STR(x[,w[,d]]), SUBSTR(s,p[,n]), or a name the host
 * registered with DBADDPARSEENTRY (registered names win over the built-ins). Strings concatenate,
 * numbers add and subtract; a date, logical or memo value stands alone.
 *
 * A host function receives the evaluator's term record. The cursor already stands after the
 * registered name; the function reads its arguments with DBPROCESSTABLE (one term into the record)
 * and DBGETVALUE (one numeric argument after a ","), leaves its value, type and length in the
 * record and the cursor after its closing ")", and returns 0 or a negative code. The value block
 * must come from DBALLOCATEMEMORY (the evaluator frees or hands it on); a block found in the
 * record belongs to the function once it has replaced the pointer. Example:
 *
 *   static int16_t upper(EvalTerm *t) {            // registered as "UPPER("
 *     int16_t st = DBPROCESSTABLE();
 *     if (st < 0) return st;
 *     if (t->type != 'C') return -207;
 *     for (char *p = (char *)t->value; *p; ++p) *p = (char)toupper((unsigned char)*p);
 *     if (*t->cursor == ')') t->cursor++;
 *     return 0;
 *   }
 */
#ifndef RECLIB_EXPR_H
#define RECLIB_EXPR_H

#include "reclib/frame.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Type letters of values (16 bits): 'C' 'N' 'F' 'D' 'L' 'M', or a binary field type code;
 * DB_TYPE_NONE while no value has been set (the empty expression). */
#define DB_TYPE_NONE 32

#pragma pack(push, 1)
/* The evaluator's term record. Value forms: C text + NUL (length = bytes allotted, at least the
 * text length + 1), N/F an 8-byte double (8), D the date text in the task's style + NUL in 11 bytes
 * (11), L one byte 1/0/'?' (1), M a 32-bit memo block number (4). */
typedef struct EvalTerm {
  void *value;         /* the term's value block (DBALLOCATEMEMORY) */
  uint16_t type;       /* type letter */
  uint16_t length;     /* see above */
  const char *cursor;  /* where evaluation continues in the expression text */
} EvalTerm;

/* The result of DBEVALUATESTR. For C and D the length is the text length without the NUL. */
typedef struct EvalResult {
  void *value;         /* block owned by the host on success (DBFREEMEMORY); null after a failure */
  uint16_t type;
  uint16_t length;
} EvalResult;
#pragma pack(pop)

/* A host-defined function of the parse table. */
typedef int16_t (*DBParseCallback)(EvalTerm *term);

/* Evaluates an expression against the current record of an open table. The text is changed in
 * place: blanks removed, letters upper-cased. */
RECLIB_API int16_t DBEVALUATESTR(DBFileHandle handle, char *expression, EvalResult *result);

/* The parse table of the calling task. Names are stored upper case (DBADDPARSEENTRY raises the
 * host's text in place); an entry is used when a term begins with its name, so register function
 * names with their "(", e.g. "UPPER(". */
RECLIB_API int16_t DBADDPARSEENTRY(char *name, DBParseCallback callback);
RECLIB_API int16_t DBDELETEPARSEENTRY(const char *name);
/* Copies entry `index` (from 0) with a NUL; the buffer holds the longest name + 1. */
RECLIB_API int16_t DBGETENTRYSTR(char *buffer, int16_t index);
RECLIB_API int16_t DBGETTABLEINFO(uint16_t *count, uint16_t *longest);

/* Step routines for host functions, valid only while an evaluation is running. */
RECLIB_API int16_t DBPROCESSTABLE(void);
RECLIB_API int16_t DBGETVALUE(int16_t *value);

#ifdef __cplusplus
}
#endif

#endif
