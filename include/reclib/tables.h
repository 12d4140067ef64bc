/* Tables: the DBF format in ten dialects, records and the record cache, fields, locking, pack.
 *
 * A table is opened with DBOPENFILE and named afterwards by its DBFileHandle. The current record
 * lives in the table's record buffer: the field calls convert values in and out of it, DBGETRECORD
 * fills it from the file, DBPUTRECORD writes it (append or rewrite). */
#ifndef RECLIB_TABLES_H
#define RECLIB_TABLES_H

#include "reclib/frame.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Options of DBOPENFILE beyond those of frame.h: the low byte is the table type 0..9. */
#define DB_OPEN_MULTILOCK 0x2000 /* several record locks at once (shared tables only) */
/* Opt-in beyond the ten table types: also open, read-only, the dialects whose version byte the
 * table types do not accept: FoxBase (0x02), Visual FoxPro (0x30, 0x31, 0x32) and dBASE 7 (0x04,
 * 0x8C). Without this bit such a table gives -218 as always; with it, a table of another version
 * opens exactly as without it. A dialect table is read-only whatever the options (writes give
 * -236); its memo file is an FPT (Visual FoxPro; open it with table type 4) or a DBT in the
 * dBASE IV layout (dBASE 7; type 2). Fields of the dialects' own types (Visual FoxPro I, B, Y, T,
 * V, Q, G, P, W and the system field _NullFlags, type '0'; dBASE 7 I, +, @, O, B, G) read with
 * DBGETFIELDDATA as their stored bytes, unchanged (width bytes); a Visual FoxPro memo field (M, 4
 * bytes) reads as its 32-bit block number. DBGETFILEDESCRIPTION gives a Visual FoxPro field's
 * flags byte (0x01 system, 0x02 nullable, 0x04 binary, 0x0C autoincrement) in the high byte of
 * DBFIELDDESC.type. dBASE 7 names longer than 10 characters are cut to 10.
 * The layouts are in docs/reclib-dialects.md. */
#define DB_OPEN_DIALECTS 0x4000
/* Option of DBCREATEFILE: set the production-index flag (header byte 28). */
#define DB_CREATE_PRODUCTION 0x0200

/* Put modes of DBPUTRECORD / DBPUTRECORDFROMBUFFER. */
#define DB_PUT_APPEND 0
#define DB_PUT_REWRITE 256

/* Lock kinds of DBLOCKINFO.kind. */
#define DB_LOCK_RECORD 1
#define DB_LOCK_HEADER 2
#define DB_LOCK_FILE 4

#pragma pack(push, 1)
/* One field as the host describes it (DBCREATEFILE) or reads it back (DBGETFILEDESCRIPTION). */
typedef struct DBFIELDDESC {
  char name[12];     /* 1..10 characters, NUL-terminated */
  uint16_t type;     /* type code in the low byte ('C','N','F','D','L','M', 1,2,3,4,11,13);
                        bit 0 of the high byte: field is indexed (type 2 with DB_CREATE_PRODUCTION) */
  uint16_t width;
  uint16_t decimals;
} DBFIELDDESC;

/* Filled by DBGETFILEINFO. */
typedef struct DBFILEINFO {
  uint16_t flags;         /* bit 0 read-only, bit 1 shared, bit 2 unbuffered; other bits untouched */
  char name[80];          /* the name the table was opened with */
  uint16_t table_type;    /* 0..9 */
  uint16_t memo;          /* 1 when the table has a memo field */
  uint16_t production;    /* header byte 28 */
  uint16_t transaction;   /* header byte 14 */
  uint16_t encryption;    /* header byte 15 */
  uint16_t lock_state;    /* 0 none, bit 0 record lock(s), bit 1 header lock, 4 file lock */
  uint16_t lock_count;
} DBFILEINFO;

/* Filled by DBGETRECORDINFO. */
typedef struct DBRECORDINFO {
  uint16_t record_length;
  uint16_t field_count;
  void *record_buffer;
} DBRECORDINFO;

/* One entry of the array DBGETLOCKINFO hands out (freed by the host with DBFREEMEMORY). */
typedef struct DBLOCKINFO {
  uint16_t kind;    /* DB_LOCK_RECORD, DB_LOCK_HEADER or DB_LOCK_FILE */
  uint32_t record;  /* record number of a record lock */
} DBLOCKINFO;
#pragma pack(pop)

/* Create, open, close, flush, file information. */
RECLIB_API int16_t DBCREATEFILE(const char *file_name, int16_t field_count, DBFIELDDESC *fields,
                                uint16_t options);
RECLIB_API int16_t DBOPENFILE(DBFileHandle *handle, const char *file_name, uint16_t options);
RECLIB_API int16_t DBCLOSEFILE(DBFileHandle handle);
RECLIB_API int16_t DBFLUSHFILE(DBFileHandle handle);
RECLIB_API int16_t DBGETFILEHEADER(DBFileHandle handle);
RECLIB_API int16_t DBGETFILEINFO(DBFileHandle handle, DBFILEINFO *info);
RECLIB_API int16_t DBGETFILEDESCRIPTION(DBFileHandle handle, uint16_t *widest, DBFIELDDESC *fields);
RECLIB_API int16_t DBGETFIELDDESCRIPTION(DBFileHandle handle, uint16_t field, DBFIELDDESC *desc);
RECLIB_API int16_t DBGETLASTUPDATE(DBFileHandle handle, char *text, uint16_t date_style);
RECLIB_API int16_t DBSETPRODUCTIONINDEX(DBFileHandle handle);
RECLIB_API int16_t DBSETFIELDINDEXED(DBFileHandle handle, uint16_t field);

/* Records and the record cache. The typed record of DBGETRECORDTOBUFFER/DBPUTRECORDFROMBUFFER:
 * byte 0 deletion flag, then per field: C width+1 (NUL-terminated), D 11 (text in the task's date
 * style), N/F 8 (double), M 4 (uint32 block), L 1 (1, 0 or '?'), binary types their width. */
RECLIB_API int16_t DBGETRECORD(DBFileHandle handle, uint32_t record);
RECLIB_API int16_t DBGETRECORDTOBUFFER(DBFileHandle handle, void *typed, uint32_t record);
RECLIB_API int16_t DBPUTRECORD(DBFileHandle handle, uint32_t *record, uint16_t mode);
RECLIB_API int16_t DBPUTRECORDFROMBUFFER(DBFileHandle handle, const void *typed, uint32_t *record,
                                         uint16_t mode);
RECLIB_API int16_t DBMARKRECORDINACTIVE(DBFileHandle handle, uint32_t record);
RECLIB_API int16_t DBMARKRECORDACTIVE(DBFileHandle handle, uint32_t record);
RECLIB_API int16_t DBISRECORDDELETED(DBFileHandle handle);
RECLIB_API int16_t DBCLEARBUFFER(DBFileHandle handle);
/* The host's buffer (at least record length bytes) must stay valid until the next
 * DBSETBUFFERADDRESS on the table or its close; the library never frees it. A null buffer gives
 * the table its own buffer back. */
RECLIB_API int16_t DBSETBUFFERADDRESS(DBFileHandle handle, void *buffer);
RECLIB_API int16_t DBGETRECORDINFO(DBFileHandle handle, DBRECORDINFO *info);
RECLIB_API int16_t DBGETRECORDNUMBER(DBFileHandle handle, uint32_t *record);
RECLIB_API int16_t DBGETRECORDCOUNT(DBFileHandle handle, uint32_t *count);
RECLIB_API int16_t DBISBEGINNINGOFFILE(DBFileHandle handle);
RECLIB_API int16_t DBISENDOFFILE(DBFileHandle handle);
RECLIB_API int16_t DBGETSETCACHESIZE(DBFileHandle handle, uint16_t *records, uint16_t operation);

/* Fields, by number (from 0) or by name (any case). */
RECLIB_API int16_t DBGETFIELDDATA(DBFileHandle handle, uint16_t field, void *value);
RECLIB_API int16_t DBGETSTRFIELD(DBFileHandle handle, uint16_t field, char *text);
RECLIB_API int16_t DBGETNAMEDDATA(DBFileHandle handle, const char *name, void *value);
RECLIB_API int16_t DBGETNAMEDSTR(DBFileHandle handle, const char *name, char *text);
RECLIB_API int16_t DBPUTFIELDDATA(DBFileHandle handle, uint16_t field, const void *value);
RECLIB_API int16_t DBPUTSTRFIELD(DBFileHandle handle, uint16_t field, const char *text);
RECLIB_API int16_t DBPUTNAMEDDATA(DBFileHandle handle, const char *name, const void *value);
RECLIB_API int16_t DBPUTNAMEDSTR(DBFileHandle handle, const char *name, const char *text);
RECLIB_API int16_t DBISFIELDBLANK(DBFileHandle handle, uint16_t field);
RECLIB_API int16_t DBISNAMEDBLANK(DBFileHandle handle, const char *name);
RECLIB_API int16_t DBGETFIELDNUMBER(DBFileHandle handle, uint16_t *field, const char *name);
RECLIB_API int16_t DBGETFIELDNAME(DBFileHandle handle, char *name, uint16_t field);

/* Locking (shared tables; on an exclusive table every call succeeds and does nothing). */
RECLIB_API int16_t DBLOCKFILE(DBFileHandle handle);
RECLIB_API int16_t DBLOCKHEADER(DBFileHandle handle);
RECLIB_API int16_t DBLOCKRECORD(DBFileHandle handle, uint32_t record);
RECLIB_API int16_t DBUNLOCKRECORD(DBFileHandle handle, uint32_t record);
RECLIB_API int16_t DBUNLOCKHEADER(DBFileHandle handle);
RECLIB_API int16_t DBUNLOCKALL(DBFileHandle handle);
RECLIB_API int16_t DBISRECORDLOCKED(DBFileHandle handle, uint32_t record);
RECLIB_API int16_t DBGETLOCKINFO(DBFileHandle handle, DBLOCKINFO **info, uint16_t *count);

/* Pack: drops deleted records, keeps the old file as .BAK and reopens the table; the handle may
 * change. */
RECLIB_API int16_t DBPACKFILE(DBFileHandle *handle);

#ifdef __cplusplus
}
#endif

#endif
