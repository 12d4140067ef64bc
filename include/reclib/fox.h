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
/* A new tag in an open compound index (one of the same name is replaced); the type word's
 * letter and flags as for DBFBCREATEINDEX. Deleting an open tag fails with -257. */
RECLIB_API int16_t DBFPCREATETAG(DBFileHandle handle, const char *name, uint16_t type_word, char *expression,
                                 uint16_t key_length);
RECLIB_API int16_t DBFPDELETETAG(DBFileHandle handle, const char *name);
/* Tags of a compound index: by name, or the n-th in name order (1 to 19) as tag n. */
RECLIB_API int16_t DBFPOPENNAMEDTAG(DBTagHandle *tag, DBFileHandle handle, const char *name);
RECLIB_API int16_t DBFPOPENTAG(DBTagHandle *tag, DBFileHandle handle, uint16_t number);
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
/* Every tag in name order: *tags is an array of count + 1 records (element 0 zero) that the
 * host frees with DBFREEMEMORY. */
RECLIB_API int16_t DBFPGETALLTAGINFO(DBFileHandle handle, uint16_t *count, TagInfo **tags);

/* Builds a single index (FoxBase, or compact with DB_FP_COMPACT) over every record of an open
 * table; the index is left closed. A failed build leaves no file. */
RECLIB_API int16_t DBFBBUILDINDEX(DBFileHandle table, const char *file_name, uint16_t type_word, char *expression,
                                  uint16_t key_length);
/* With `index` -1 as DBFBBUILDINDEX (`name` the new file); else builds tag `name` of the open
 * compound file `index` (created as by DBFPCREATETAG, replacing a tag of that name), left closed.
 * A failed tag build leaves no such tag and every other tag as it was. */
RECLIB_API int16_t DBFPBUILDINDEX(DBFileHandle table, DBFileHandle index, const char *name, uint16_t type_word,
                                  char *expression, uint16_t key_length);
/* The key of the table's current record in the tag's form; the host frees *key with DBFREEMEMORY. */
RECLIB_API int16_t DBFPMAKEKEY(DBFileHandle table, DBTagHandle tag, void **key);
RECLIB_API int16_t DBFBMAKEKEY(DBFileHandle table, DBFileHandle index, void **key);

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

/* Search types of DBFPKEYSEARCH: as DBCLKEYSEARCH (1, 2, 11 to 15), and 3 (the last key equal to
 * or below the key); 15 gives the first key above it. Key buffers handed back receive key
 * length bytes, and a NUL for a blank-padded ('C') tag. */
RECLIB_API int16_t DBFPKEYSEARCH(DBTagHandle tag, char *key, uint32_t *record, uint16_t search_type);
RECLIB_API int16_t DBFBKEYSEARCH(DBFileHandle handle, char *key, uint32_t *record, uint16_t search_type);
RECLIB_API int16_t DBFPGOFIRSTKEY(DBTagHandle tag, char *key, uint32_t *record);
RECLIB_API int16_t DBFBGOFIRSTKEY(DBFileHandle handle, char *key, uint32_t *record);
RECLIB_API int16_t DBFPGOLASTKEY(DBTagHandle tag, char *key, uint32_t *record);
RECLIB_API int16_t DBFBGOLASTKEY(DBFileHandle handle, char *key, uint32_t *record);
RECLIB_API int16_t DBFPGONEXTKEY(DBTagHandle tag, char *key, uint32_t *record);
RECLIB_API int16_t DBFBGONEXTKEY(DBFileHandle handle, char *key, uint32_t *record);
RECLIB_API int16_t DBFPGOPREVIOUSKEY(DBTagHandle tag, char *key, uint32_t *record);
RECLIB_API int16_t DBFBGOPREVIOUSKEY(DBFileHandle handle, char *key, uint32_t *record);
RECLIB_API int16_t DBFPGETCURRENTKEY(DBTagHandle tag, char *key, uint32_t *record);
RECLIB_API int16_t DBFBGETCURRENTKEY(DBFileHandle handle, char *key, uint32_t *record);
/* Adds a key: 211 when a unique tag has it, or any tag has it with this record number; a
 * record number wider than the tag's entries rewrites the tag with wider ones. */
RECLIB_API int16_t DBFPADDKEY(DBTagHandle tag, const char *key, uint32_t record);
RECLIB_API int16_t DBFBADDKEY(DBFileHandle handle, const char *key, uint32_t record);
/* Deletes a key: 204, 203 or 202 when it is not there. */
RECLIB_API int16_t DBFPDELETEKEY(DBTagHandle tag, const char *key, uint32_t record);
RECLIB_API int16_t DBFBDELETEKEY(DBFileHandle handle, const char *key, uint32_t record);
RECLIB_API int16_t DBFPGETKEYPERCENT(DBTagHandle tag, uint16_t *percent, const char *key, uint32_t record);
RECLIB_API int16_t DBFBGETKEYPERCENT(DBFileHandle handle, uint16_t *percent, const char *key, uint32_t record);
RECLIB_API int16_t DBFPGETKEYATPERCENT(DBTagHandle tag, uint16_t percent, char *key, uint32_t *record);
RECLIB_API int16_t DBFBGETKEYATPERCENT(DBFileHandle handle, uint16_t percent, char *key, uint32_t *record);

#ifdef __cplusplus
}
#endif

#endif
