#ifndef RECLIB_NTX_H
#define RECLIB_NTX_H

#include "reclib/frame.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
