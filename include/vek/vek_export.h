/* Export and linkage macros for the public C interface of the system's libraries. */
#ifndef VEK_VEK_EXPORT_H
#define VEK_VEK_EXPORT_H

#define VEK_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
#define VEK_BEGIN_C extern "C" {
#define VEK_END_C }
#else
#define VEK_BEGIN_C
#define VEK_END_C
#endif

#endif
