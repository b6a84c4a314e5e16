/* Joining and cutting file paths. One rule for the whole system: '/' is written as the
 * separator, and both '/' and '\\' are recognised where a path is read. */
#ifndef VEK_TQS_PATH_H
#define VEK_TQS_PATH_H

#include "vek/vek_export.h"

VEK_BEGIN_C

/* Appends component to directory, with a '/' between them unless directory is empty or
 * already ends in '/' or '\\'. directory must have room for both and the terminator.
 * Returns directory; null directory or component: nothing is changed. */
VEK_EXPORT char* TQS_pathcat(char* directory, const char* component);

/* Copies path into out cut at its last '/' or '\\' (the separator removed): a/b/c gives a/b,
 * c:\ gives c:. A path without a separator is copied whole; a null or empty path gives "".
 * out must have room for path. Returns out (null when out is null). */
VEK_EXPORT char* TQS_path_dirname(const char* path, char* out);

VEK_END_C

#endif
