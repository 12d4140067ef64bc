#ifndef RECLIB_DATES_H
#define RECLIB_DATES_H

#include "reclib/frame.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
