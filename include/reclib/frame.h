/* Tasks, error codes, the error log, memory and the open-file pool. */
#ifndef RECLIB_FRAME_H
#define RECLIB_FRAME_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define RECLIB_API __attribute__((visibility("default")))
#else
#define RECLIB_API
#endif

/* Slot number of an open table, memo file or index in the calling task's pool; -1 after a failed
 * open. */
typedef int16_t DBFileHandle;

/* Open mode word of the open calls: the low byte is the table type, the high bits these. */
#define DB_OPEN_READONLY 0x0100
#define DB_OPEN_WRITETHROUGH 0x0200
#define DB_OPEN_SHARED 0x0400
#define DB_OPEN_NETWORK 0x0800
#define DB_OPEN_NOCOMMIT 0x1000

/* Option bit of DBINITIALIZE: ask the system for `handles` file handles first. */
#define DB_INIT_SETHANDLES 0x0100

RECLIB_API int16_t DBINITIALIZE(uint16_t handles, uint16_t options);
RECLIB_API int16_t DBTERMINATE(void);
RECLIB_API int16_t DBGETVERSION(char *buffer);
RECLIB_API int16_t DBGETERRORCODE(void);
RECLIB_API int16_t DBSETERRORCODE(int16_t code);
RECLIB_API const char *DBGETERRORSTR(void);
RECLIB_API int16_t DBERRORLOG(uint16_t log_switch, const char *file_name);
RECLIB_API int16_t DBGETLOCKCOUNT(uint16_t *locks_held, uint16_t *capacity);
RECLIB_API int16_t DBSETLOCKCOUNT(uint16_t capacity);
RECLIB_API int16_t DBGETLOCKRETRYCOUNT(int16_t *count);
RECLIB_API int16_t DBSETLOCKRETRYCOUNT(int16_t count);
RECLIB_API int16_t DBALLOCATEMEMORY(void **where, uint32_t size);
RECLIB_API int16_t DBREALLOCATEMEMORY(void **where, uint32_t size);
RECLIB_API int16_t DBFREEMEMORY(void *block);
RECLIB_API int16_t _DBALLOCLOCALMEMORY(void **where, uint16_t size);
RECLIB_API int16_t _DBREALLOCLOCALMEMORY(void **where, uint16_t size);
RECLIB_API int16_t _DBFREELOCALMEMORY(void *block);
/* Library start-up and exit procedure; the shared object runs them itself at load and unload. */
RECLIB_API int16_t LIBMAIN(uint16_t instance, uint16_t data_segment, uint16_t heap_size,
                           const char *command_line);
RECLIB_API int16_t WEP(int16_t exit_type);

/* Closes the system handle of every open file of the task; each is reopened on its next use. */
RECLIB_API int16_t DBCLOSEQUEUE(void);

#ifdef __cplusplus
}
#endif

#endif
