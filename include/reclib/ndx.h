/* dBASE III single-key indexes (NDX): create, open, close, search, walk, add, delete, build.
 *
 * An index is opened on its own and bound to no table: the host makes each record's key with
 * DBD3MAKEKEY and adds or deletes it. Keys passed in and out hold key length bytes; a character
 * key also gets a NUL at offset key length, so key buffers need key length + 1 bytes. Numeric
 * and date keys are 8-byte IEEE doubles (a date is its day number, the blank date 1.0E+100). */
#ifndef RECLIB_NDX_H
#define RECLIB_NDX_H

#include "reclib/frame.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Key type word of create and build: 'C', 'N', 'D' (either case) or 1 to 6, plus this flag. */
#define DB_D3_UNIQUE 0x80

/* Search types of DBD3KEYSEARCH. */
#define DB_D3_SEARCH_KEY 1         /* first key equal to the search key */
#define DB_D3_SEARCH_KEY_RECNO 2   /* the entry with this key and record number */
#define DB_D3_SEARCH_BELOW 11      /* greatest key below */
#define DB_D3_SEARCH_AT_OR_BELOW 12
#define DB_D3_SEARCH_EQUAL 13      /* as 1, "below every key" reported as not found */
#define DB_D3_SEARCH_AT_OR_ABOVE 14
#define DB_D3_SEARCH_ABOVE 15

#pragma pack(push, 1)
/* Filled by DBD3GETINDEXINFO. */
typedef struct NdxIndexInfo {
  char file_name[80];
  uint8_t mode;        /* 0x01 read-only, 0x02 shared, 0x04 write-through; other bits untouched */
  uint8_t reserved;    /* not written */
  uint16_t key_length;
  uint16_t key_type;   /* 'C', 'N', or the code 2 to 6 */
  uint16_t key_flags;  /* 0x80 unique */
  uint16_t lock_state; /* 0, or 4 while the whole-index lock is held */
  uint16_t expression_length;
  char expression[100]; /* NUL-terminated when shorter than 100 characters */
} NdxIndexInfo;
#pragma pack(pop)

RECLIB_API int16_t DBD3CREATEINDEX(const char *file_name, uint16_t key_type, char *expression,
                                   uint16_t key_length);
RECLIB_API int16_t DBD3OPENINDEX(DBFileHandle *handle, const char *file_name, uint16_t mode);
RECLIB_API int16_t DBD3CLOSEINDEX(DBFileHandle handle);
RECLIB_API int16_t DBD3FLUSHINDEX(DBFileHandle handle);
RECLIB_API int16_t DBD3GETINDEXHEADER(DBFileHandle handle);
RECLIB_API int16_t DBD3GETINDEXINFO(DBFileHandle handle, NdxIndexInfo *info);
RECLIB_API int16_t DBD3GETINDEXKEYEXPR(DBFileHandle handle, char *buffer);
RECLIB_API int16_t DBD3GETSETCACHESIZE(DBFileHandle handle, uint16_t *buffers, uint16_t command);
RECLIB_API int16_t DBD3LOCKINDEX(DBFileHandle handle);
RECLIB_API int16_t DBD3UNLOCKINDEX(DBFileHandle handle);

RECLIB_API int16_t DBD3KEYSEARCH(DBFileHandle handle, void *key, uint32_t *record, uint16_t search_type);
RECLIB_API int16_t DBD3GOFIRSTKEY(DBFileHandle handle, void *key, uint32_t *record);
RECLIB_API int16_t DBD3GOLASTKEY(DBFileHandle handle, void *key, uint32_t *record);
RECLIB_API int16_t DBD3GONEXTKEY(DBFileHandle handle, void *key, uint32_t *record);
RECLIB_API int16_t DBD3GOPREVIOUSKEY(DBFileHandle handle, void *key, uint32_t *record);
RECLIB_API int16_t DBD3GETCURRENTKEY(DBFileHandle handle, void *key, uint32_t *record);
RECLIB_API int16_t DBD3GETKEYPERCENT(DBFileHandle handle, uint16_t *percent, const void *key,
                                     uint32_t record);
RECLIB_API int16_t DBD3GETKEYATPERCENT(DBFileHandle handle, uint16_t percent, void *key, uint32_t *record);
/* The key of the table's current record; the host frees *key with DBFREEMEMORY. */
RECLIB_API int16_t DBD3MAKEKEY(DBFileHandle table, DBFileHandle index, void **key);
RECLIB_API int16_t DBD3DATETOKEY(void *key, const char *date, uint16_t date_style);
RECLIB_API int16_t DBD3KEYTODATE(char *date, uint16_t date_style, const void *key);
RECLIB_API int16_t DBD3DOUBLETOKEY(void *key, double value);
RECLIB_API int16_t DBD3KEYTODOUBLE(double *value, const void *key);
/* Compares key a with key b: negative, 0 or positive (types 0 to 6 as the header's key type,
 * 7 always equal, 8 characters with '?' in a matching anything). Not a status. */
RECLIB_API int16_t _DBD3COMPAREKEYS(const void *a, const void *b, uint16_t type, uint16_t length);

RECLIB_API int16_t DBD3ADDKEY(DBFileHandle handle, const void *key, uint32_t record);
RECLIB_API int16_t DBD3DELETEKEY(DBFileHandle handle, const void *key, uint32_t record);

RECLIB_API int16_t DBD3BUILDINDEX(DBFileHandle table, const char *file_name, uint16_t key_type,
                                  char *expression, uint16_t key_length);

#ifdef __cplusplus
}
#endif

#endif
