// The options of the shapefile loader (and of the unload command that shares its parser), the
// parser that fills them and the usage texts.
#ifndef TOOLS_SHP2VEK_LOAD_OPTIONS_H
#define TOOLS_SHP2VEK_LOAD_OPTIONS_H

#include <stdint.h>

#include "tools/shp2vek/conv_list.h"
#include "vekapi/tq_instance.h"
#include "vekapi/tqs_client.h"

enum { SHP_COMMAND_LOAD = 0, SHP_COMMAND_UNLOAD = 1 };
enum { SHP_OP_NOT_SET = 0, SHP_OP_CREATE = 1, SHP_OP_INIT = 2, SHP_OP_APPEND = 3 };
enum { SHP_ATTR_UNSET = -1, SHP_ATTR_NONE = 0, SHP_ATTR_ALL = 3, SHP_ATTR_FILE = 4 };

typedef struct {
  char server[64];
  char description[64];
  char keyword[32];
  int32_t layer_id;
  int32_t minimum_id;
  int32_t operation;
  char table[160];
  char spatial_column[32];
  char version_name[32];
  char user[32];
  char password[TQS_SETTING_ROOM];  // as long as a setting can be
  char instance[512];
  char typed_instance[512];
  TQ_INSTANCE_CONFIG instance_config;
  int32_t dbms_id;
  char database[32];
  char* where_clause;
  char shapefile[256];
  char reject_shapefile[256];
  int32_t commit_interval;
  int32_t help_requested;
  int32_t verbose;
  int32_t instance_parsed;
  int32_t instance_kind;
  int32_t no_login;
  int32_t buffered_inserts;
  int32_t layer_mode;
  char log_file[256];
  int32_t shapefile_type;
  int32_t attribute_mode;
  COL_CONV_LIST conv_list;
  char entity_mask[8];
  int32_t srid;
  int32_t spatial_index_kind;
  double grid[3];
  double x_offset, y_offset, xy_scale;
  double z_offset, z_scale;
  double m_offset, m_scale;
  int32_t x_given, z_given, m_given;
  int32_t exact_xy_scale;
  int32_t check_zm_range;
  int32_t projection_id;
  char* projection_text;
} SHP_LOAD_OPTIONS;

// Fills options from the command line: 0 go on, 1 print the usage, 2 out of memory. It reads
// the process-wide option reader, so it runs once per process.
int parse_load_options(int command, int argc, char** argv, SHP_LOAD_OPTIONS* options);
// Frees what the parser allocated (the where clause, the projection text, the list).
void free_load_options(SHP_LOAD_OPTIONS* options);
// The usage of the loader (result 1 of the parser), the banner first.
void print_load_usage(int argc, char** argv, SHP_LOAD_OPTIONS* options);
// The server named by VEKSERVER, else this machine's host name; 0, or non-zero when neither
// can be had (target then holds the loopback host).
int default_server(char* target, size_t size);

#endif
