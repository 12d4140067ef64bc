/* Types shared by the index families whose files hold several tags (MDX, FoxPro CDX). */
#ifndef RECLIB_TAGS_H
#define RECLIB_TAGS_H

#include "reclib/frame.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One tag of an open multiple-index file: the file's handle in the low 16 bits, the tag number
 * in the high 16. Signed like DBFileHandle: a failed open hands back -1. */
typedef int32_t DBTagHandle;
#define DB_TAG_HANDLE(file, tag) ((DBTagHandle)(((uint32_t)(uint16_t)(tag) << 16) | (uint16_t)(file)))

#pragma pack(push, 1)
/* Information on a multiple-index file. */
typedef struct IndexFileInfo {
  uint16_t tag_count;   /* number of tags (MDX); left unchanged by the FoxPro call */
  uint8_t mode;         /* 0x01 read-only, 0x02 shared, 0x04 write-through */
  uint8_t reserved;     /* left unchanged */
  char file_name[80];
  uint16_t lock_state;  /* 0, or 4 while the file lock is held */
} IndexFileInfo;

/* Information on one tag. */
typedef struct TagInfo {
  char name[12];
  uint16_t key_length;
  uint16_t key_type;
  uint16_t key_flags;   /* 0x80 unique, 0x100 descending, 0x400 compact */
  uint16_t expression_length;
  char expression[100]; /* NUL-terminated when shorter than 100 characters */
} TagInfo;
#pragma pack(pop)

#ifdef __cplusplus
}
#endif

#endif
