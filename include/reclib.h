/* libreclib: an xBase database engine (DBF tables, DBT/FPT memos, NDX/MDX/NTX/FoxPro indexes,
 * key expressions, dates, byte-range locking, an open-file pool and an error log).
 *
 * Every call returns a signed 16-bit status and leaves it as the calling thread's error code:
 * 0 success, 201..211 warnings (the work was done), negative codes errors (it was not).
 * Each thread is one task: it registers with DBINITIALIZE and ends with DBTERMINATE.
 *
 * Tables of FoxBase, Visual FoxPro and dBASE 7 open (read-only) only when DBOPENFILE is given
 * DB_OPEN_DIALECTS (reclib/tables.h); without it their version bytes give -218 as always. */
#ifndef RECLIB_H
#define RECLIB_H

#include "reclib/frame.h"
#include "reclib/dates.h"
#include "reclib/tables.h"
#include "reclib/expr.h"
#include "reclib/memo.h"
#include "reclib/ndx.h"
#include "reclib/mdx.h"
#include "reclib/ntx.h"
/* FoxPro indexes (IDX, CDX) */
#include "reclib/fox.h"
/* The project's own additions: the xBase function set of key expressions */
#include "reclib/ext.h"

#endif
