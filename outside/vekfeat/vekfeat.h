// The feature library of the shapefile loader: its start-up and the existence test of attribute
// files.
#ifndef OUTSIDE_VEKFEAT_VEKFEAT_H
#define OUTSIDE_VEKFEAT_VEKFEAT_H

#include <stddef.h>

#define VEKFEAT_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* Starts the library; 0. Calling it again does nothing. */
VEKFEAT_EXPORT int featinitC(void);
/* 0 when the file exists, non-zero when it does not. The extension of the last name component
   is matched whatever its case ("roads.dbf" finds "roads.DBF"), as the parts of a shapefile
   written elsewhere often carry upper-case extensions. */
VEKFEAT_EXPORT int dbexisC(const char* name);
/* The name under which the file exists (the extension's case as found) into out; 0, or
   non-zero when there is no such file or out is too small. */
VEKFEAT_EXPORT int vekfeat_find_file(const char* name, char* out, size_t size);

#ifdef __cplusplus
}
#endif

#endif
