/* The table registration record: one TABLE_REGISTRY row as the database layer, the channel and
 * the client library carry it. Natural layout of fixed-width fields; the wire encoders write
 * it field by field. */
#ifndef VEK_TQ_REGINFO_H
#define VEK_TQ_REGINFO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Tag held in the first four bytes of a live record ("ReG" and a terminating zero). */
#define TQ_REGINFO_TAG "ReG"

/* Object flag bits. Other bits are carried as stored. */
enum {
  TQ_REG_ROWID_COLUMN = 0x1,   /* the table has a row-id column */
  TQ_REG_ROWID_BY_VEK = 0x2,   /* (only with 0x1) the system maintains the row id */
  TQ_REG_LAYER_TABLE = 0x4,    /* the business table of a layer */
  TQ_REG_MULTIVERSION = 0x8,   /* adds, deletes (and equivalence) tables exist */
  TQ_REG_ROW_LOCKING = 0x20,   /* row-lock table exists */
  TQ_REG_RASTER_COLUMN = 0x40, /* the table has a raster column */
  TQ_REG_APP_DDL_LOCK = 0x200, /* DDL on the table only by its application */
  TQ_REG_APP_DML_LOCK = 0x400  /* DML on the table only by its application */
};

/* The application that owns a registered table lives in bits 16 to 30 of the object flags;
 * 0 there stands for id 1, no application. Ids from 1 to TQ_REG_APP_MAX can be kept. */
#define TQ_REG_APP_SHIFT 16
#define TQ_REG_APP_BITS 0x7FFF0000
#define TQ_REG_APP_NONE 1
#define TQ_REG_APP_MAX 0x7FFF

static inline int32_t TQ_reg_application_id(int32_t object_flags) {
  const int32_t stored = (object_flags & TQ_REG_APP_BITS) >> TQ_REG_APP_SHIFT;
  return stored == 0 ? TQ_REG_APP_NONE : stored;
}

/* Privilege bits of permissions; -1 means not yet known. */
enum {
  TQ_REG_PRIV_SELECT = 2,
  TQ_REG_PRIV_UPDATE = 4,
  TQ_REG_PRIV_INSERT = 8,
  TQ_REG_PRIV_DELETE = 16
};

typedef struct {
  char tag[4];                 /* "ReG" */
  int32_t registration_id;     /* > 0 */
  char database_name[32];      /* never filled by the reader (empty) */
  char owner[32];
  char table_name[160];        /* without owner */
  char rowid_column[32];       /* empty when there is none */
  char description[64];        /* empty when none */
  int32_t object_flags;        /* TQ_REG_ bits */
  uint32_t registration_date;  /* seconds since 1970-01-01 UTC */
  int32_t permissions;         /* TQ_REG_PRIV_ bits, -1 not yet known */
  char config_keyword[32];     /* storage keyword; empty means none */
  uint32_t minimum_id;         /* first row id; 1 when stored NULL */
  char imv_view_name[160];     /* multiversion view; empty when there is none */
} TQ_REGINFO;

#ifdef __cplusplus
}
static_assert(sizeof(TQ_REGINFO) == 536, "TQ_REGINFO is stored and sent");
static_assert(offsetof(TQ_REGINFO, registration_id) == 4);
static_assert(offsetof(TQ_REGINFO, object_flags) == 328);
static_assert(offsetof(TQ_REGINFO, config_keyword) == 340);
static_assert(offsetof(TQ_REGINFO, minimum_id) == 372);
static_assert(offsetof(TQ_REGINFO, imv_view_name) == 376);
#endif

#endif
