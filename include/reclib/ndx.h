#ifndef RECLIB_NDX_H
#define RECLIB_NDX_H

#include "reclib/frame.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
