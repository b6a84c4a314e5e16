/* The column statistics record and its flags, as the server computes them and clients
 * receive them. */
#ifndef VEK_TQ_TABLE_STATS_H
#define VEK_TQ_TABLE_STATS_H

#include <stdint.h>

#include "vek/vek_export.h"

VEK_BEGIN_C

/* Statistics flags. */
enum {
  TQ_STATS_MIN = 1,
  TQ_STATS_AVG = 2,
  TQ_STATS_MAX = 4,
  TQ_STATS_STDDEV = 8,
  TQ_STATS_COUNT = 0x10,
  TQ_STATS_DISTINCT = 0x20
};

/* One distinct value and the number of rows holding it; the member by the histogram's value
 * type (2 integer, 4 double, 5 string, 7 date as the nine fields of a broken-down time). */
typedef struct {
  int32_t count;
  union {
    int32_t integer;
    double real;
    char* string;
    int32_t date[9];
  } value;
} TQ_DISTINCT_VALUE;

/* The histogram in ascending value order. Strings live in blocks of 50 buffers of column
 * width + 1 bytes, one block per growth of 50 entries. */
typedef struct {
  int32_t count;
  int32_t value_type;
  TQ_DISTINCT_VALUE* values;
  int32_t block_count;
  char** blocks;
} TQ_DISTINCT_STATS;

typedef struct {
  int32_t row_count;
  double minimum;
  double average;
  double maximum;
  double std_deviation;
  TQ_DISTINCT_STATS* distinct; /* null unless TQ_STATS_DISTINCT was asked */
} TQ_TABLE_STATS;

VEK_END_C

#endif
