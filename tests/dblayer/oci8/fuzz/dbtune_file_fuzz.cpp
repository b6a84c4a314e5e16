// dbtune files as an administrator may write them: every block is parsed into the keyword
// records and a list, and the clause texts are built, without reading or writing past a field.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "dblayer/oci8/dbtune/dbtune.h"

namespace {

struct Records {
  DBTUNE_LAYER_CONFIG layer;
  DBTUNE_LOGFILE_CONFIG logfile;
  DBTUNE_RASTER_CONFIG raster;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  std::vector<char> bytes(data, data + size);
  FILE* file = fmemopen(bytes.data(), bytes.size(), "r");
  if (file == nullptr) return 0;
  auto r = std::make_unique<Records>();
  char line[DBTUNE_LINE_SIZE];
  char keyword[DBTUNE_KEYWORD_SIZE + 1];
  while (db_dbtune_read_line(file, line)) {
    if (!db_dbtune_header_keyword(line, keyword, DBTUNE_KEYWORD_SIZE)) continue;
    S_init_layer_config(&r->layer);
    S_init_logfile_config(&r->logfile);
    S_init_raster_config(&r->raster);
    if (!db_dbtune_read_line(file, line)) break;
    DBTUNE_PARAM_LIST list{};
    db_read_dbtuneFile_paramsForAKeyword(nullptr, file, &r->layer, &r->logfile, &r->raster, 0,
                                         keyword, &list, line);
    db_dbtune_param_list_free(&list);
    db_dbtune_clause_rows(keyword, &r->layer, &r->logfile, &r->raster);
  }
  std::fclose(file);
  return 0;
}
