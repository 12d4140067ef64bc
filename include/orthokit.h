/* liborthokit: an English spell checker for host applications.
 *
 * Text is zero-terminated 8-bit ANSI (Windows-1252). The library keeps its files beside
 * liborthokit.so: "MainUS.DIC", "MainUK.DIC", "Private.DIC", "Private.BAK" and "Orthokit.INI".
 * Call ORTHOKITINIT once before any lookup. Calls must not overlap (they are serialised inside).
 * Pointers returned by the library point into library buffers that stay valid until the next
 * call of the same kind; the "VB" forms copy into a buffer of the size given for each.
 */
#ifndef ORTHOKIT_H
#define ORTHOKIT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define ORTHOKIT_API __attribute__((visibility("default")))
#else
#define ORTHOKIT_API
#endif

/* An owner window; 0 for none. */
typedef uint16_t OrthokitWindow;

/* Initialisation statuses of ORTHOKITINIT and LOADDIC. */
#define ORTHOKIT_READY ((int16_t)-1)
#define ORTHOKIT_NO_MEMORY 0
#define ORTHOKIT_NO_MAIN_DICTIONARY 1
/* 2..5: main dictionary read error (stream -1, -2, -3, -5); 6..9: private dictionary. */

/* Dictionaries and lookup. */
ORTHOKIT_API int16_t ORTHOKITINIT(void);
ORTHOKIT_API int16_t SPELLCHECK(const char* word);              /* 1 known, 0 not */
ORTHOKIT_API void ADDWORD(const char* word);
ORTHOKIT_API void IGNOREWORD(const char* word);
ORTHOKIT_API int16_t SETDIC(const char* name);                  /* 1 present, 0 not */
ORTHOKIT_API int16_t LOADDIC(const char* name);                 /* -1, 1 not found, or a status */
ORTHOKIT_API const char* GETDICNAME(void);
ORTHOKIT_API void GETVBDICNAME(char* buffer64);

/* Suggestions and dialogs. */
ORTHOKIT_API const char* SUGGESTWORD(const char* word);
ORTHOKIT_API const char* SUGGESTMODALWORD(OrthokitWindow owner, const char* word);
ORTHOKIT_API void SUGGESTVBWORD(char* word256);
ORTHOKIT_API void SUGGESTMODALVBWORD(OrthokitWindow owner, char* word256);
ORTHOKIT_API const char* SUGGESTWORDLIST(const char* word);
ORTHOKIT_API void SUGGESTVBWORDLIST(const char* word, char* list1024);
ORTHOKIT_API void SETSPELLCAPTION(const char* caption);
ORTHOKIT_API void DISPLAYATTOP(void);
ORTHOKIT_API void DISPLAYATPOSITION(int16_t x, int16_t y);
ORTHOKIT_API const char* GETVER(void);
ORTHOKIT_API void GETVBVER(char* buffer4);

/* ---- Extension (not an original entry point): a host-supplied dialog backend. ----
 * The library decides what the dialogs show and what their commands do; the host only presents
 * them and reports how the user ended them. */

/* The owner of a message asked from inside the "Spelling" dialog ("Do You wish to Add this
 * word?."): the "Spelling" dialog, not a window of the host. The question comes right after the
 * spelling callback returned ORTHOKIT_EXT_CHANGE, so a backend shows it over the dialog it just
 * closed (or over its own main window). */
#define ORTHOKIT_EXT_OWNER_SPELLING ((OrthokitWindow)0xFFFF)

typedef struct orthokit_ext_message {
  const char* text;
  const char* caption;
  int32_t yes_no;    /* 1: buttons Yes and No, 0: OK alone */
  int32_t stop_icon; /* 1: the stop icon of the save errors */
  int32_t beep;
  OrthokitWindow owner; /* 0, the host's window given to SUGGESTMODALWORD, or ORTHOKIT_EXT_OWNER_SPELLING */
} orthokit_ext_message;

/* Spelling dialog commands the host reports in `command`. */
#define ORTHOKIT_EXT_CANCEL 2
#define ORTHOKIT_EXT_IGNORE_ALL 102
#define ORTHOKIT_EXT_ADD 103
#define ORTHOKIT_EXT_CHANGE 104 /* with the edited text in change_to; an empty text is refused and
                                   the callback is called again */
#define ORTHOKIT_EXT_IGNORE 105
#define ORTHOKIT_EXT_PICK 101   /* double click on item `item` */

typedef struct orthokit_ext_spelling {
  /* In: what the dialog shows. */
  const char* caption;
  const char* word;
  const char* const* items; /* case-adjusted suggestions, or the single "[No Suggestions]" */
  int32_t item_count;
  int32_t selected;         /* -1: none */
  int32_t has_suggestions;
  const char* edit_text;    /* initial "Change to:" text */
  int32_t x, y;             /* placement */
  OrthokitWindow owner;
  /* Out: how the user ended it. */
  int32_t command;
  int32_t item;
  char change_to[256];
} orthokit_ext_spelling;

typedef struct orthokit_ext_select_dictionary {
  int32_t x, y;
  int32_t british;    /* out: 1 "&British", 0 "&American" */
  int32_t use_always; /* out: "&Use Always" checked */
} orthokit_ext_select_dictionary;

typedef struct orthokit_ext_ui {
  void* context;
  int32_t screen_width, screen_height; /* for the placement arithmetic */
  /* Returns 1 (OK), 6 (Yes) or 7 (No). */
  int32_t (*message_box)(void* context, const orthokit_ext_message* message);
  void (*spelling)(void* context, orthokit_ext_spelling* dialog);
  void (*select_dictionary)(void* context, orthokit_ext_select_dictionary* dialog);
} orthokit_ext_ui;

/* Installs the host's backend (copied); NULL restores the built-in one: the GTK 3 dialogs of
 * liborthokit-gtk.so (beside liborthokit.so) when a display is available, else the terminal, else
 * standard error; ORTHOKIT_UI=gtk, terminal or none in the environment picks one. Returns 0, or
 * -1 when a callback is missing. */
ORTHOKIT_API int32_t orthokit_ext_set_ui(const orthokit_ext_ui* ui);

#ifdef __cplusplus
}
#endif

#endif /* ORTHOKIT_H */
