#ifndef RECLIB_EXPR_H
#define RECLIB_EXPR_H

#include "reclib/frame.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
