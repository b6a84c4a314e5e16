/* External merge sort of fixed-size records, and the process's temporary files. Both write
 * only into the directory their caller names; every file is created new (never an existing
 * one reused) and readable and writable by its owner alone. */
#ifndef VEK_TQS_SORT_H
#define VEK_TQS_SORT_H

#include <stdint.h>

#include "vek/vek_export.h"

VEK_BEGIN_C

/* Results of TQS_MergeSort besides 0 and the caller's own negative writer results. */
enum {
  TQS_SORT_FILE_ERROR = -1, /* a temporary file failed, or the writer failed in a merge */
  TQS_SORT_NO_MEMORY = -2,
  TQS_SORT_READ_ERROR = -3 /* the reader gave 0, a negative count or more than asked */
};

/* Compares two records: below, equal to or above 0. */
typedef int (*TQS_SORT_COMPARE)(const void* left, const void* right);
/* Places at most max_count records into buffer; returns how many (0 or less: failure). */
typedef int32_t (*TQS_SORT_READER)(void* handle, void* buffer, int32_t max_count);
/* Takes count sorted records; a negative result is a failure. */
typedef int32_t (*TQS_SORT_WRITER)(void* handle, const void* buffer, int32_t count);

/* Sorts record_count records of record_size bytes pulled from reader and pushes them in order
 * to writer. Runs of sort_memory bytes are sorted in memory (equal records in no guaranteed
 * order) and, when the records do not fit one run, spilled to two temporary files in
 * directory and merged fan_in at a time (2 to 10, more is taken as 10) with merge_memory
 * bytes of buffers; equal records of different runs keep their run order. The directory is
 * not used when the records fit one run. Both files are removed before the call returns.
 * Results: 0; TQS_SORT_FILE_ERROR; TQS_SORT_NO_MEMORY; TQS_SORT_READ_ERROR; a negative
 * writer result unchanged while the records are written straight from memory; -65 for a
 * null function (or a null directory when files are needed); -66 for a size, count or
 * fan-in that cannot work, or memory too small for one record per buffer. */
VEK_EXPORT int TQS_MergeSort(TQS_SORT_COMPARE compare, const char* directory, void* reader_handle,
                             TQS_SORT_READER reader, void* writer_handle, TQS_SORT_WRITER writer,
                             int32_t record_size, int32_t record_count, int32_t sort_memory,
                             int32_t merge_memory, int32_t fan_in);

/* Keeps directory and the error-number cell for the process's temporary files (neither is
 * copied: both must stay valid while files are opened). Returns directory. */
VEK_EXPORT const char* initialize_temporary_files(const char* directory, int* error_number);

/* Creates a new file "vek" + a unique suffix in the kept directory, open for reading and
 * writing, mode 0600. *path receives the name (heap text, released by
 * cleanup_temporary_file) and *descriptor the open file. 0; -65 for a null out pointer;
 * -59 when no directory is kept or the file cannot be created: the system error number
 * goes into the cell, "OPEN" and the error text to standard error, *path is null and
 * *descriptor -1. */
VEK_EXPORT int open_temporary_file(char** path, int* descriptor);

/* Closes descriptor (when not negative), removes the file and releases path (a null path:
 * only the close). */
VEK_EXPORT void cleanup_temporary_file(char* path, int descriptor);

VEK_END_C

#endif
