/* Clipper single-key indexes (NTX): create, open, close, search, walk, add, delete, build.
 *
 * An index is opened on its own and bound to no table: the host makes each record's key with
 * DBCLMAKEKEY and adds or deletes it. Keys are text of the key length: character keys as they
 * are, date keys as YYYYMMDD, numeric keys as zero-padded decimal text. Key buffers handed back
 * receive key length bytes and a NUL, so they need key length + 1 bytes. */
#ifndef RECLIB_NTX_H
#define RECLIB_NTX_H

#include "reclib/frame.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Key type word of create and build: 'C', 'D' or 'N' (either case), plus this flag. */
#define DB_CL_UNIQUE 0x80

/* Search types of DBCLKEYSEARCH. */
#define DB_CL_SEARCH_KEY 1         /* first key beginning with the search key */
#define DB_CL_SEARCH_KEY_RECNO 2   /* the entry with this key and record number */
#define DB_CL_SEARCH_BELOW 11      /* greatest key below */
#define DB_CL_SEARCH_AT_OR_BELOW 12
#define DB_CL_SEARCH_EQUAL 13      /* as 1, "below every key" reported as not found */
#define DB_CL_SEARCH_AT_OR_ABOVE 14
#define DB_CL_SEARCH_ABOVE 15

#pragma pack(push, 1)
/* Filled by DBCLGETINDEXINFO. */
typedef struct IndexInfo {
  char file_name[80];
  uint8_t mode;        /* 0x01 read-only, 0x02 shared, 0x04 write-through */
  uint8_t reserved;    /* not written */
  uint16_t key_length;
  uint16_t key_type;   /* always '?': the file does not record it */
  uint16_t key_flags;  /* 0x80 unique, 0x100 expression beginning with DESCEND */
  uint16_t decimals;
  uint16_t lock_state; /* 0, or 4 while the whole-index lock is held */
  uint16_t expression_length;
  char expression[100]; /* NUL-terminated when shorter than 100 characters */
} IndexInfo;
#pragma pack(pop)

RECLIB_API int16_t DBCLCREATEINDEX(const char *file_name, uint16_t key_type, char *expression,
                                   uint16_t key_length, uint16_t decimals);
RECLIB_API int16_t DBCLOPENINDEX(DBFileHandle *handle, const char *file_name, uint16_t mode);
RECLIB_API int16_t DBCLCLOSEINDEX(DBFileHandle handle);
RECLIB_API int16_t DBCLFLUSHINDEX(DBFileHandle handle);
RECLIB_API int16_t DBCLGETINDEXHEADER(DBFileHandle handle);
RECLIB_API int16_t DBCLGETINDEXINFO(DBFileHandle handle, IndexInfo *info);
RECLIB_API int16_t DBCLGETINDEXKEYEXPR(DBFileHandle handle, char *buffer);
RECLIB_API int16_t DBCLGETSETCACHESIZE(DBFileHandle handle, uint16_t *buffers, uint16_t command);
RECLIB_API int16_t DBCLLOCKINDEX(DBFileHandle handle);
RECLIB_API int16_t DBCLUNLOCKINDEX(DBFileHandle handle);

/* The key of the table's current record; the host frees *key with DBFREEMEMORY. */
RECLIB_API int16_t DBCLMAKEKEY(DBFileHandle table, DBFileHandle index, void **key);
RECLIB_API int16_t DBCLDOUBLETOKEY(DBFileHandle index, char *key, double value);
RECLIB_API int16_t DBCLKEYTODOUBLE(double *value, char *key);
RECLIB_API int16_t DBCLDATETOKEY(char *key, const char *date, uint16_t date_style);
RECLIB_API int16_t DBCLKEYTODATE(char *date, uint16_t date_style, const char *key);

RECLIB_API int16_t DBCLKEYSEARCH(DBFileHandle handle, char *key, uint32_t *record, uint16_t search_type);
RECLIB_API int16_t DBCLGOFIRSTKEY(DBFileHandle handle, char *key, uint32_t *record);
RECLIB_API int16_t DBCLGOLASTKEY(DBFileHandle handle, char *key, uint32_t *record);
RECLIB_API int16_t DBCLGONEXTKEY(DBFileHandle handle, char *key, uint32_t *record);
RECLIB_API int16_t DBCLGOPREVIOUSKEY(DBFileHandle handle, char *key, uint32_t *record);
RECLIB_API int16_t DBCLGETCURRENTKEY(DBFileHandle handle, char *key, uint32_t *record);
RECLIB_API int16_t DBCLADDKEY(DBFileHandle handle, const char *key, uint32_t record);
RECLIB_API int16_t DBCLDELETEKEY(DBFileHandle handle, const char *key, uint32_t record);
RECLIB_API int16_t DBCLGETKEYPERCENT(DBFileHandle handle, uint16_t *percent, const char *key, uint32_t record);
RECLIB_API int16_t DBCLGETKEYATPERCENT(DBFileHandle handle, uint16_t percent, char *key, uint32_t *record);

/* Builds an index over every record of an open table; the index is left closed. */
RECLIB_API int16_t DBCLBUILDINDEX(DBFileHandle table, const char *file_name, uint16_t key_type,
                                  char *expression, uint16_t key_length, uint16_t decimals);

#ifdef __cplusplus
}
#endif

#endif
