#ifndef RECLIB_MEMO_H
#define RECLIB_MEMO_H

#include "reclib/frame.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
