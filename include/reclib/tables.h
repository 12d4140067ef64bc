#ifndef RECLIB_TABLES_H
#define RECLIB_TABLES_H

#include "reclib/frame.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
