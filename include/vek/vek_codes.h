/* Result codes as C constants, made from vek_codes.def. */
#ifndef VEK_VEK_CODES_H
#define VEK_VEK_CODES_H

enum {
#define X(name, value, text) name = (value),
#include "vek/vek_codes.def"
#undef X
};

#endif
