/* The log-file description object: name, target table and column, persistence, and the ids
 * and registration the log-file code fills in. Tagged "LoG" while live. */
#ifndef VEK_TQS_LOGINFO_H
#define VEK_TQS_LOGINFO_H

#include <stddef.h>
#include <stdint.h>

#include "vek/tq_reginfo.h"
#include "vek/vek_export.h"

VEK_BEGIN_C

#define TQ_LOGINFO_TAG "LoG"
#define TQ_LOGINFO_FREED_TAG "gOl"

enum {
  TQ_LOG_NAME_SIZE = 226,   /* 225 characters and the terminating zero */
  TQ_LOG_COLUMN_SIZE = 32,  /* 31 characters and the terminating zero */
  /* flags */
  TQ_LOG_PERSISTENT = 1,
  TQ_LOG_TABLE_ROWIDS = 2,
  TQ_LOG_LAYER_FIDS = 4,
  /* target kinds */
  TQ_LOG_TARGET_TABLE = 1,
  TQ_LOG_TARGET_LAYER = 2,
  /* persistence values */
  TQ_LOG_PERSISTENCE_ON = 1,
  TQ_LOG_PERSISTENCE_OFF = 2
};

typedef struct {
  char tag[4];
  char name[TQ_LOG_NAME_SIZE];          /* stored qualified as owner.name */
  char target_table[TQ_LOG_NAME_SIZE];
  char target_column[TQ_LOG_COLUMN_SIZE]; /* spatial column for a layer target, else empty */
  int32_t registration_id;
  int32_t logfile_id;
  int32_t logfile_data_id;
  uint32_t flags;                       /* TQ_LOG_ bits */
  int32_t session_tag;                  /* 0 for a persistent log */
  int32_t layer_id;
  TQ_REGINFO registration;
} TQ_LOGINFO;

/* Every operation but create and free gives -249 for a null object or one not tagged "LoG",
 * then -65 for a null argument. Texts longer than their field are refused with -66 and
 * nothing changes. */

/* A new zero-filled object tagged "LoG": 0, -65 for a null out pointer, -999 out of memory. */
VEK_EXPORT int TQS_loginfo_create(TQ_LOGINFO** object);
/* Writes "gOl" into the tag and frees the object; nothing for null. */
VEK_EXPORT void TQS_loginfo_free(TQ_LOGINFO* object);
/* Copies every byte of a live source into a live target. */
VEK_EXPORT int TQS_loginfo_copy(const TQ_LOGINFO* source, TQ_LOGINFO* target);
VEK_EXPORT int TQS_loginfo_get_id(const TQ_LOGINFO* object, int32_t* id);
/* name: room for TQ_LOG_NAME_SIZE bytes. */
VEK_EXPORT int TQS_loginfo_get_name(const TQ_LOGINFO* object, char* name);
VEK_EXPORT int TQS_loginfo_set_name(TQ_LOGINFO* object, const char* name);
/* kind 2 when the ids are feature ids of a layer, else 1; table: TQ_LOG_NAME_SIZE bytes,
 * column: TQ_LOG_COLUMN_SIZE bytes. */
VEK_EXPORT int TQS_loginfo_get_target_object(const TQ_LOGINFO* object, int* kind, char* table,
                                             char* column);
/* kind 1 (table) or 2 (layer's spatial column, which must be named); -65 for another kind or a
 * null table, -66 for a layer target without a column. Keeps the persistence flag. */
VEK_EXPORT int TQS_loginfo_set_target_object(TQ_LOGINFO* object, int kind, const char* table,
                                             const char* column);
/* 1 persistent, 2 not. */
VEK_EXPORT int TQS_loginfo_get_persistence(const TQ_LOGINFO* object, int* value);
/* 1 sets the persistent flag, 2 clears it; -66 for any other value. */
VEK_EXPORT int TQS_loginfo_set_persistence(TQ_LOGINFO* object, int value);

VEK_END_C

#ifdef __cplusplus
static_assert(sizeof(TQ_LOGINFO) == 1048, "TQ_LOGINFO is sent");
static_assert(offsetof(TQ_LOGINFO, registration_id) == 488);
static_assert(offsetof(TQ_LOGINFO, registration) == 512);
#endif

#endif
