/* What liborthokit.so asks of its GTK 3 dialog module (liborthokit-gtk.so), which it loads with
 * dlopen only when a display is available, so that the library itself never links GTK. The
 * module presents the dialogs through the same callbacks a host backend supplies. */
#ifndef ORTHOKIT_GTK_BACKEND_H
#define ORTHOKIT_GTK_BACKEND_H

#include "orthokit.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ORTHOKIT_GTK_MODULE "liborthokit-gtk.so"
#define ORTHOKIT_GTK_ENTRY "orthokit_gtk_open"

typedef struct orthokit_gtk_backend {
  orthokit_ext_ui ui;
  /* Called when the library is done with a "Spelling" dialog (after the question of "&Change",
   * which is shown over the dialog): the module closes it. */
  void (*spelling_done)(void* context);
} orthokit_gtk_backend;

/* Fills the backend; 0 when GTK could open the display, -1 otherwise. */
typedef int32_t (*orthokit_gtk_backend_fn)(orthokit_gtk_backend* backend);

#ifdef __cplusplus
}
#endif

#endif /* ORTHOKIT_GTK_BACKEND_H */
