/* Column definitions, input column descriptions and index definitions as they cross the
 * channel. A column definition is made from a describe of the DBMS and sent unchanged. */
#ifndef VEK_TQ_COLUMN_DEF_H
#define VEK_TQ_COLUMN_DEF_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Row-id types of a column definition. */
enum { TQ_ROWID_VEK = 1, TQ_ROWID_USER = 2, TQ_ROWID_NONE = 3 };

typedef struct {
  char column_name[32];
  int32_t column_type; /* TQ_SMALLINT .. TQ_RASTER */
  int32_t size;
  int16_t decimal_digits;
  int32_t nulls_allowed;
  int16_t row_id_type; /* TQ_ROWID_*; peers of the older protocol do not send it */
} TQ_COLUMN_DEF;

/* An input column description. */
typedef struct {
  int32_t column_type;
  int32_t width;
} TQ_INPUT_DESC;

/* An index definition. Readers allocate column_names as one block of pointers and 33-byte
 * names, and ascending as one flag per column. */
typedef struct {
  int16_t column_count;
  char** column_names;
  char index_name[32];
  int32_t unique;
  int32_t* ascending;
} TQ_INDEX_DEF;

#ifdef __cplusplus
}
static_assert(sizeof(TQ_COLUMN_DEF) == 52, "TQ_COLUMN_DEF is sent as its image");
static_assert(sizeof(TQ_INPUT_DESC) == 8, "TQ_INPUT_DESC is sent as its image");
#endif

#endif
