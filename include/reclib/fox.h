/* FoxPro indexes: FoxBase single indexes (IDX), compact single indexes (IDX) and compound
 * indexes (CDX) holding a tag directory and up to 19 open tags at a time.
 *
 * The DBFP... calls take a DBTagHandle (file handle and tag number) and reach any tag; the
 * DBFB... calls take the file's DBFileHandle and act on tag 0, the index itself in a single-index
 * file (the tag directory in a compound one). Numeric and date keys are 8-byte transformed
 * doubles (DBFPDOUBLETOKEY, DBFPDATETOKEY) that compare as bytes in numeric order; the file does
 * not record a tag's key type, so the host sets it with DBFPSETDEFAULTKEYTYPE after opening. */
#ifndef RECLIB_FOX_H
#define RECLIB_FOX_H

#include "reclib/frame.h"
#include "reclib/ntx.h"  /* IndexInfo */
#include "reclib/tags.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Create type word: the key type letter ('C', 'D', 'N' or 'L', either case) plus these flags. */
#define DB_FP_UNIQUE 0x0080
#define DB_FP_DESCENDING 0x0100 /* compact only */
#define DB_FP_COMPACT 0x0400    /* compact single index (else FoxBase) */
#define DB_FP_COMPOUND 0x0800   /* compound index, or a tag of one */

/* Key flags of IndexInfo and TagInfo. */
#define DB_FP_FLAG_UNIQUE 0x0080
#define DB_FP_FLAG_DESCENDING 0x0100
#define DB_FP_FLAG_COMPACT 0x0400

RECLIB_API int16_t DBFBCREATEINDEX(const char *file_name, uint16_t type_word, char *expression, uint16_t key_length);
RECLIB_API int16_t DBFPCREATEINDEX(const char *file_name);

RECLIB_API int16_t DBFPOPENINDEX(DBFileHandle *handle, const char *file_name, uint16_t mode);
RECLIB_API int16_t DBFBOPENINDEX(DBFileHandle *handle, const char *file_name, uint16_t mode);
RECLIB_API int16_t DBFPCLOSETAG(DBTagHandle tag);
RECLIB_API int16_t DBFPCLOSEINDEX(DBFileHandle handle);
RECLIB_API int16_t DBFBCLOSEINDEX(DBFileHandle handle);

RECLIB_API int16_t DBFPFLUSHINDEX(DBTagHandle tag);
RECLIB_API int16_t DBFBFLUSHINDEX(DBFileHandle handle);
RECLIB_API int16_t DBFPGETINDEXHEADER(DBTagHandle tag);
RECLIB_API int16_t DBFBGETINDEXHEADER(DBFileHandle handle);
RECLIB_API int16_t DBFPLOCKINDEX(DBFileHandle handle);
RECLIB_API int16_t DBFBLOCKINDEX(DBFileHandle handle);
RECLIB_API int16_t DBFPUNLOCKINDEX(DBFileHandle handle);
RECLIB_API int16_t DBFBUNLOCKINDEX(DBFileHandle handle);
RECLIB_API int16_t DBFPGETINDEXKEYEXPR(DBTagHandle tag, char *buffer);
RECLIB_API int16_t DBFBGETINDEXKEYEXPR(DBFileHandle handle, char *buffer);
/* command 0 sets the number of page buffers (at least 4), 1 reads it. */
RECLIB_API int16_t DBFPGETSETCACHESIZE(DBTagHandle tag, uint16_t *buffers, uint16_t command);
RECLIB_API int16_t DBFBGETSETCACHESIZE(DBFileHandle handle, uint16_t *buffers, uint16_t command);
RECLIB_API int16_t DBFPGETINDEXINFO(DBFileHandle handle, IndexFileInfo *info);
/* IndexInfo.decimals carries the format code: 3 FoxBase, 8 compact. */
RECLIB_API int16_t DBFBGETINDEXINFO(DBFileHandle handle, IndexInfo *info);
RECLIB_API int16_t DBFPGETTAGINFO(DBTagHandle tag, TagInfo *info);

/* Key type of a tag: 'C', 'D', 'L' or 'N' (either case). */
RECLIB_API int16_t DBFPSETDEFAULTKEYTYPE(DBTagHandle tag, uint16_t key_type);
RECLIB_API int16_t DBFBSETDEFAULTKEYTYPE(DBFileHandle handle, uint16_t key_type);

/* Numeric and date keys (8 bytes). */
RECLIB_API int16_t DBFPDOUBLETOKEY(char *key, double value);
RECLIB_API int16_t DBFBDOUBLETOKEY(char *key, double value);
RECLIB_API int16_t DBFPKEYTODOUBLE(double *value, const char *key);
RECLIB_API int16_t DBFBKEYTODOUBLE(double *value, const char *key);
RECLIB_API int16_t DBFPDATETOKEY(char *key, const char *date, uint16_t date_style);
RECLIB_API int16_t DBFBDATETOKEY(char *key, const char *date, uint16_t date_style);
RECLIB_API int16_t DBFPKEYTODATE(char *date, uint16_t date_style, const char *key);
RECLIB_API int16_t DBFBKEYTODATE(char *date, uint16_t date_style, const char *key);

#ifdef __cplusplus
}
#endif

#endif
