/* dBASE IV multiple indexes (MDX): one file of up to 47 tags, each its own B-tree, sharing one
 * header, one tag table and one list of free pages.
 *
 * The file is opened with a DBFileHandle; an open tag is named by a DBTagHandle whose low 16 bits
 * are the file's handle and whose high 16 bits are the tag number (1 to 47). Keys: character
 * keys as they are (handed back with a NUL), date keys the 8-byte day number as for NDX, numeric
 * keys a 12-byte decimal form (DBD4DOUBLETOKEY). */
#ifndef RECLIB_MDX_H
#define RECLIB_MDX_H

#include "reclib/frame.h"
#include "reclib/tags.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DB_D4_TAG_HANDLE(file, tag) ((DBTagHandle)(((uint32_t)(uint16_t)(tag) << 16) | (uint16_t)(file)))

/* Options of DBD4CREATEINDEX. */
#define DB_D4_PRODUCTION 0x200
/* Key type word of tag creation: 'C', 'D' or 'N' (either case), plus these flags. */
#define DB_D4_UNIQUE 0x80
#define DB_D4_DESCENDING 0x100

/* DBD4GETINDEXINFO fills an IndexFileInfo, DBD4GETTAGINFO and DBD4GETALLTAGINFO TagInfo records
 * (reclib/tags.h); an MDX tag sets only the flags 0x80 unique and 0x100 descending. */

RECLIB_API int16_t DBD4CREATEINDEX(const char *file_name, uint16_t blocks_per_page, uint16_t options);
RECLIB_API int16_t DBD4OPENINDEX(DBFileHandle *handle, const char *file_name, uint16_t mode);
RECLIB_API int16_t DBD4CLOSEINDEX(DBFileHandle handle);
/* Blanks are removed from `expression` in the caller's buffer. */
RECLIB_API int16_t DBD4CREATETAG(DBFileHandle handle, const char *tag_name, uint16_t key_type, char *expression,
                                 uint16_t key_length);
RECLIB_API int16_t DBD4DELETETAG(DBFileHandle handle, const char *tag_name);
/* Builds tag `tag_name` (created as by DBD4CREATETAG, replacing a tag of that name) over every
 * record of the open table `table`; the tag is left closed. A failed build leaves no such tag and
 * every other tag as it was. */
RECLIB_API int16_t DBD4BUILDINDEX(DBFileHandle table, DBFileHandle handle, const char *tag_name, uint16_t key_type,
                                  char *expression, uint16_t key_length);
RECLIB_API int16_t DBD4OPENTAG(DBTagHandle *tag, DBFileHandle handle, uint16_t tag_number);
RECLIB_API int16_t DBD4OPENNAMEDTAG(DBTagHandle *tag, DBFileHandle handle, const char *tag_name);
RECLIB_API int16_t DBD4CLOSETAG(DBTagHandle tag);
RECLIB_API int16_t DBD4FLUSHINDEX(DBTagHandle tag);
RECLIB_API int16_t DBD4GETINDEXHEADER(DBTagHandle tag);
RECLIB_API int16_t DBD4GETINDEXINFO(DBFileHandle handle, IndexFileInfo *info);
RECLIB_API int16_t DBD4GETTAGINFO(DBTagHandle tag, TagInfo *info);
/* *infos receives tag_count + 1 records (record 0 zero); the host frees it with DBFREEMEMORY. */
RECLIB_API int16_t DBD4GETALLTAGINFO(DBFileHandle handle, uint16_t *tag_count, TagInfo **infos);
/* `buffer` has room for 221 bytes. */
RECLIB_API int16_t DBD4GETINDEXKEYEXPR(DBTagHandle tag, char *buffer);
RECLIB_API int16_t DBD4GETSETCACHESIZE(DBTagHandle tag, uint16_t *buffers, uint16_t command);
RECLIB_API int16_t DBD4LOCKINDEX(DBFileHandle handle);
RECLIB_API int16_t DBD4UNLOCKINDEX(DBFileHandle handle);

/* Search types of DBD4KEYSEARCH: those of DBD3KEYSEARCH (1, 2, 11 to 15). Key buffers need key
 * length + 1 bytes: character keys come back with a NUL (and so do numeric keys from
 * DBD4GETKEYATPERCENT). */
RECLIB_API int16_t DBD4KEYSEARCH(DBTagHandle tag, void *key, uint32_t *record, uint16_t search_type);
RECLIB_API int16_t DBD4GOFIRSTKEY(DBTagHandle tag, void *key, uint32_t *record);
RECLIB_API int16_t DBD4GOLASTKEY(DBTagHandle tag, void *key, uint32_t *record);
RECLIB_API int16_t DBD4GONEXTKEY(DBTagHandle tag, void *key, uint32_t *record);
RECLIB_API int16_t DBD4GOPREVIOUSKEY(DBTagHandle tag, void *key, uint32_t *record);
RECLIB_API int16_t DBD4GETCURRENTKEY(DBTagHandle tag, void *key, uint32_t *record);
RECLIB_API int16_t DBD4GETKEYPERCENT(DBTagHandle tag, uint16_t *percent, const void *key, uint32_t record);
RECLIB_API int16_t DBD4GETKEYATPERCENT(DBTagHandle tag, uint16_t percent, void *key, uint32_t *record);
/* Adds or deletes a key (key length bytes; a character key may end early and is blank padded). */
RECLIB_API int16_t DBD4ADDKEY(DBTagHandle tag, const void *key, uint32_t record);
RECLIB_API int16_t DBD4DELETEKEY(DBTagHandle tag, const void *key, uint32_t record);

/* The key of the table's current record; the host frees *key with DBFREEMEMORY. */
RECLIB_API int16_t DBD4MAKEKEY(DBFileHandle table, DBTagHandle tag, void **key);
RECLIB_API int16_t DBD4DATETOKEY(void *key, const char *date, uint16_t date_style);
RECLIB_API int16_t DBD4KEYTODATE(char *date, uint16_t date_style, const void *key);
/* Numeric keys: 12 bytes. */
RECLIB_API int16_t DBD4DOUBLETOKEY(void *key, double value);
RECLIB_API int16_t DBD4KEYTODOUBLE(double *value, const void *key);

#ifdef __cplusplus
}
#endif

#endif
