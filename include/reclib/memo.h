/* Memo files: the dBASE memo file (DBT, calls DBXB...) in the dBASE III layout (512-byte blocks,
 * texts ended by 0x1A 0x1A) and the dBASE IV layout (block size chosen at creation, a length header
 * per memo, freed space reused), and the FoxPro memo file (FPT, calls DBFP...MEMO...) with typed,
 * big-endian memo headers and reading and writing in pieces.
 *
 * A memo file is opened beside its table and named by its own DBFileHandle. The host stores the
 * block numbers these calls return into the table's memo fields itself ("%10ld"); the pack calls
 * renumber those fields. Texts and data handed out are blocks the host frees with DBFREEMEMORY. */
#ifndef RECLIB_MEMO_H
#define RECLIB_MEMO_H

#include "reclib/frame.h"

#ifdef __cplusplus
extern "C" {
#endif

/* DBXBGETMEMORECORD option: strip the soft line breaks (0x8D with the byte after it). */
#define DB_MEMO_STRIP_SOFT 0x0100
/* DBXBPUTMEMORECORD option: replace the memo at the given block (low byte: soft line length,
 * 0 or 10..132). Also DBFPPUTMEMORECORD's replace bit. */
#define DB_MEMO_REPLACE 0x0100
/* DBFPPUTMEMORECORD / DBFPGETMEMORECORD options. */
#define DB_MEMO_PICTURE 0x0001 /* put: type 0 (picture, binary data); without it type 1 (text) */
#define DB_MEMO_PIECES 0x0002  /* read or write in pieces */

/* Header lock state of the information records while this handle holds the header lock. */
#define DB_MEMO_LOCKED 4

#pragma pack(push, 1)
/* Filled by DBXBGETMEMOINFO. */
typedef struct DBMEMOINFO {
  uint8_t flags;        /* bit 0 read-only, bit 1 shared, bit 2 write-through; others untouched */
  uint8_t reserved;     /* left unchanged */
  char file_name[80];   /* as given at open, NUL-terminated */
  uint16_t memo_type;   /* the table type given at open (0 reads as 1) */
  uint16_t lock_state;  /* DB_MEMO_LOCKED while the header lock is held, else 0 */
  uint16_t block_size;  /* 512 for the dBASE III layout */
} DBMEMOINFO;

/* Filled by DBFPGETMEMOINFO. */
typedef struct DBFPTMEMOINFO {
  uint8_t flags;        /* bit 0 read-only, bit 1 shared, bit 2 write-through; others untouched */
  uint8_t reserved;     /* left unchanged */
  char file_name[80];   /* as given at open, NUL-terminated */
  uint16_t lock_state;  /* DB_MEMO_LOCKED while the header lock is held, else 0 */
  uint16_t block_size;
  uint16_t reserved2;   /* left unchanged */
} DBFPTMEMOINFO;
#pragma pack(pop)

/* DBT memo files. table_type selects the layout: 2 dBASE IV; 0, 1, 3, 5, 6, 7 dBASE III (type 6
 * never writes soft line breaks); others -218. The factor n (1..32) gives the dBASE IV block size
 * n x 512. */
RECLIB_API int16_t DBXBCREATEMEMO(const char *path, uint16_t factor, uint16_t table_type);
RECLIB_API int16_t DBXBOPENMEMO(DBFileHandle *handle, const char *path, uint16_t options);
RECLIB_API int16_t DBXBCLOSEMEMO(DBFileHandle handle);
RECLIB_API int16_t DBXBGETMEMOHEADER(DBFileHandle handle);
RECLIB_API int16_t DBXBGETMEMOINFO(DBFileHandle handle, DBMEMOINFO *info);
RECLIB_API int16_t DBXBLOCKMEMO(DBFileHandle handle);
RECLIB_API int16_t DBXBUNLOCKMEMO(DBFileHandle handle);
/* *text receives a new zero-terminated block (null on failure); option 0 or DB_MEMO_STRIP_SOFT. */
RECLIB_API int16_t DBXBGETMEMORECORD(DBFileHandle handle, uint32_t block, char **text,
                                     uint16_t option);
/* Writes a zero-terminated text as a new memo, or over the memo at *block with DB_MEMO_REPLACE;
 * *block receives the block where the text now starts. */
RECLIB_API int16_t DBXBPUTMEMORECORD(DBFileHandle handle, uint32_t *block, const char *text,
                                     uint16_t option);
/* Rewrites the memo file without unused space and renumbers the memo fields of the table's active
 * records; the old file stays as ".BKT". *memo receives the handle of the reopened memo file. */
RECLIB_API int16_t DBXBPACKMEMO(DBFileHandle table, DBFileHandle *memo);

/* FPT memo files. The factor n gives the block size: 1..32 -> n x 512 bytes, 33..511 -> n bytes. */
RECLIB_API int16_t DBFPCREATEMEMO(const char *path, uint16_t factor);
/* options: low byte the table type (0, 4 or 8), high bits as DBOPENFILE's. */
RECLIB_API int16_t DBFPOPENMEMO(DBFileHandle *handle, const char *path, uint16_t options);
RECLIB_API int16_t DBFPCLOSEMEMO(DBFileHandle handle);
RECLIB_API int16_t DBFPGETMEMOHEADER(DBFileHandle handle);
RECLIB_API int16_t DBFPGETMEMOINFO(DBFileHandle handle, DBFPTMEMOINFO *info);
RECLIB_API int16_t DBFPLOCKMEMO(DBFileHandle handle);
RECLIB_API int16_t DBFPUNLOCKMEMO(DBFileHandle handle);
/* The memo's data length and 1 in *picture when it is a picture (type 0), else 0. */
RECLIB_API int16_t DBFPGETMEMOTYPE(DBFileHandle handle, uint32_t block, uint32_t *length,
                                   int16_t *picture);
/* Reads at most max_length bytes of the memo into a new block (*data, zero byte after the data).
 * With DB_MEMO_PIECES the next call for the same block continues; the status is 1 while bytes
 * remain and 0 when the memo is complete. */
RECLIB_API int16_t DBFPGETMEMORECORD(DBFileHandle handle, uint32_t block, char **data,
                                     uint32_t max_length, uint16_t options);
/* As DBFPGETMEMORECORD into the host's buffer of at least max_length + 1 bytes. */
RECLIB_API int16_t DBFPGETMEMOTOBUFFER(DBFileHandle handle, uint32_t block, void *buffer,
                                       uint32_t max_length, uint16_t options);
/* Writes total_length bytes as a new memo (or in place with DB_MEMO_REPLACE when it fits); with
 * DB_MEMO_PIECES only piece_length bytes per call, continued by further calls for the same block.
 * *block receives the block where the memo starts. */
RECLIB_API int16_t DBFPPUTMEMORECORD(DBFileHandle handle, uint32_t *block, const void *data,
                                     uint32_t total_length, uint32_t piece_length,
                                     uint16_t options);
RECLIB_API int16_t DBFPPACKMEMO(DBFileHandle table, DBFileHandle *memo);

#ifdef __cplusplus
}
#endif

#endif
