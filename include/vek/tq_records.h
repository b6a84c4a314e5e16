/* State, version and locator records: rows of the versioning catalogues as the database
 * layer, the channel and the client carry them. The registration record has its own header
 * (vek/tq_reginfo.h). The in-memory layouts hold real pointers; the wire images are fixed
 * and written by explicit encoders (base/system/native_images.h). */
#ifndef VEK_TQ_RECORDS_H
#define VEK_TQ_RECORDS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One STATES row, tagged "StA". The lineage is varLONG-coded: the byte count L of what
 * follows, then the ancestor ids in ascending order (state 0 first, the parent last); the
 * buffer holds L plus the size of that first varLONG. The base state has lineage_length 0
 * and the one-byte lineage 0x00. A null lineage travels as length 0. */
typedef struct {
  char tag[4];
  int32_t state_id;
  char owner[32];
  int32_t creation_time;  /* seconds since 1970, from local time */
  int32_t closing_time;   /* 0 while the state is open */
  int32_t lineage_length; /* number of ancestor ids */
  uint8_t* lineage;       /* owned by the holder */
} TQ_STATEINFO;

/* One VERSIONS row, tagged "VeR". Empty texts and parent id 0 stand for NULL columns. */
typedef struct {
  char tag[4];
  char name[64];
  char owner[32];
  int32_t version_id;
  uint32_t status; /* the client's bits, stored and returned unchanged */
  int32_t state_id;
  char description[64];
  char parent_name[64];
  char parent_owner[32];
  int32_t parent_version_id;
  int32_t creation_time;
} TQ_VERSIONINFO;

/* One LOCATORS row with its properties. Readers allocate property_names and
 * property_values each as one block of pointers followed by the strings (names of 32
 * characters, values of 255); the holder frees each block as a whole. */
typedef struct {
  char tag[4]; /* the client's type mark; 0 from the database readers */
  int32_t locator_id;
  char name[32];
  char owner[32];
  char category[32];
  int32_t type;
  char description[64];
  int32_t property_count;
  char** property_names;
  char** property_values;
} TQ_LOCATORINFO;

#ifdef __cplusplus
}
static_assert(sizeof(TQ_VERSIONINFO) == 280, "TQ_VERSIONINFO is sent as its image");
#endif

#endif
