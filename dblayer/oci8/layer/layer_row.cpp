// The defines of the layer SELECT, for one row and for the 8-row batch area, the NULL rules
// and the copy of a row into a layer record with its coordinate reference.
#include "dblayer/oci8/layer/layer_row.h"

#include <cstdlib>
#include <cstring>

#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/core/db_session.h"
#include "outside/oci8/oci.h"
#include "outside/vekgeom/vekgeom.h"
#include "vek/vek_codes.h"

namespace {

// Moves rows of the layer SELECT from Oracle into layer records. One table, kColumns, describes
// where a column lands in DB_LAYER_ROW, and both the single-row define and the batch define walk
// it, so the two layouts agree. A batch is allocated once per session, defined, fetched, and then
// unpacked row by row with db_layer_batch_row. In either case db_layer_row_null_rules has to run
// on the fetched row before its texts or nullable numbers are used, and db_layer_row_store then
// copies it into a record.
struct Column {
  std::size_t offset;
  int32_t width;
  uint16_t type;
  int indicator;  // index into the row's indicators, -1 for none
};

// Offset and width come from the struct member, so resizing a field in DB_LAYER_ROW changes its
// define and its share of the batch area with it.
#define VEK_LAYER_COLUMN(field, type, indicator) \
  Column { offsetof(DB_LAYER_ROW, field), sizeof(DB_LAYER_ROW::field), type, indicator }

// The order must follow DB_LAYER_COLUMN_LIST, because entry c is defined at select position c + 1.
// The last number picks one of the six indicators that db_layer_row_null_rules reads; with -1 a
// NULL in that column goes unseen there.
const Column kColumns[DB_LAYER_COLUMN_COUNT] = {
    VEK_LAYER_COLUMN(layer_id, SQLT_INT, -1),
    VEK_LAYER_COLUMN(description, SQLT_STR, 0),
    VEK_LAYER_COLUMN(gsize1, SQLT_FLT, -1),
    VEK_LAYER_COLUMN(gsize2, SQLT_FLT, -1),
    VEK_LAYER_COLUMN(gsize3, SQLT_FLT, -1),
    VEK_LAYER_COLUMN(minx, SQLT_FLT, -1),
    VEK_LAYER_COLUMN(miny, SQLT_FLT, -1),
    VEK_LAYER_COLUMN(maxx, SQLT_FLT, -1),
    VEK_LAYER_COLUMN(maxy, SQLT_FLT, -1),
    VEK_LAYER_COLUMN(eflags, SQLT_INT, -1),
    VEK_LAYER_COLUMN(layer_mask, SQLT_INT, -1),
    VEK_LAYER_COLUMN(database_name, SQLT_STR, 5),
    VEK_LAYER_COLUMN(table_name, SQLT_STR, -1),
    VEK_LAYER_COLUMN(owner, SQLT_STR, -1),
    VEK_LAYER_COLUMN(spatial_column, SQLT_STR, -1),
    VEK_LAYER_COLUMN(cdate, SQLT_INT, -1),
    VEK_LAYER_COLUMN(layer_config, SQLT_STR, 1),
    VEK_LAYER_COLUMN(optimal_array_size, SQLT_INT, 2),
    VEK_LAYER_COLUMN(stats_date, SQLT_INT, 3),
    VEK_LAYER_COLUMN(minimum_id, SQLT_INT, 4),
    VEK_LAYER_COLUMN(base_layer_id, SQLT_INT, -1),
    VEK_LAYER_COLUMN(falsex, SQLT_FLT, -1),
    VEK_LAYER_COLUMN(falsey, SQLT_FLT, -1),
    VEK_LAYER_COLUMN(xyunits, SQLT_FLT, -1),
    VEK_LAYER_COLUMN(falsez, SQLT_FLT, -1),
    VEK_LAYER_COLUMN(zunits, SQLT_FLT, -1),
    VEK_LAYER_COLUMN(falsem, SQLT_FLT, -1),
    VEK_LAYER_COLUMN(munits, SQLT_FLT, -1),
    VEK_LAYER_COLUMN(srtext, SQLT_STR, -1),
    VEK_LAYER_COLUMN(srid, SQLT_INT, -1),
};

#undef VEK_LAYER_COLUMN

// Where column c starts in the batch area.
std::size_t S_batch_offset(int32_t c) {
  // Columns lie one after another, 8 values each: layer_id takes 4 * 8 = 32 bytes, so description
  // starts at 32 and gsize1 at 32 + 64 * 8 = 544. Each start is a multiple of 8, which keeps the
  // doubles aligned. Passing the column count gives the size of the whole area.
  std::size_t offset = 0;
  for (int32_t i = 0; i < c; ++i)
    offset += static_cast<std::size_t>(kColumns[i].width) * DB_LAYER_BATCH_ROWS;
  return offset;
}

// Both arrays share N, so a record field whose size differs from the row's does not compile. A
// text that fills the array loses its last byte to the terminator.
template <std::size_t N>
void S_text(char (&to)[N], const char (&from)[N]) {
  std::memcpy(to, from, N);
  to[N - 1] = '\0';
}

template <std::size_t N>
void S_terminate(char (&text)[N]) {
  text[N - 1] = '\0';
}

}  // namespace

int db_layer_row_define(DB_SDA* sda, DB_LAYER_ROW* row) {
  // The defines keep addresses inside the row, so it must stay in place until the last fetch into
  // it.
  auto* base = reinterpret_cast<unsigned char*>(row);
  for (int32_t c = 0; c < DB_LAYER_COLUMN_COUNT; ++c) {
    const Column& column = kColumns[c];
    int16_t* indicator = column.indicator >= 0 ? &row->indicators[column.indicator] : nullptr;
    if (int rc = db_sda_define_by_pos(sda, c + 1, base + column.offset, column.width,
                                      column.type, indicator, nullptr, nullptr);
        rc != 0)
      return rc;
  }
  return TQ_SUCCESS;
}

void db_layer_row_null_rules(DB_LAYER_ROW* row) {
  const int16_t* ind = row->indicators;
  // Oracle leaves the buffer untouched for a NULL and sets the indicator to -1, so without these
  // resets a reused row would show the previous row's value.
  if (ind[0] == -1) row->description[0] = '\0';
  if (ind[1] == -1) row->layer_config[0] = '\0';
  if (ind[2] == -1) row->optimal_array_size = 0;
  if (ind[3] == -1) row->stats_date = 0;
  if (ind[4] == -1 || row->minimum_id == 0) row->minimum_id = 1;
  if (ind[5] == -1) row->database_name[0] = '\0';
  // Done for NULL and filled texts alike, so later string calls stop inside the field even if a
  // value took its full width.
  S_terminate(row->description);
  S_terminate(row->database_name);
  S_terminate(row->table_name);
  S_terminate(row->owner);
  S_terminate(row->spatial_column);
  S_terminate(row->layer_config);
  S_terminate(row->srtext);
}

void db_layer_row_store(const DB_LAYER_ROW& row, TQ_LAYERINFO* record) {
  record->layer_id = row.layer_id;
  record->envelope = TQ_ENVELOPE{row.minx, row.miny, row.maxx, row.maxy};
  S_text(record->description, row.description);
  record->grid_sizes[0] = row.gsize1;
  record->grid_sizes[1] = row.gsize2;
  record->grid_sizes[2] = row.gsize3;
  record->layer_flags = row.eflags;
  S_text(record->database_name, row.database_name);
  S_text(record->owner, row.owner);
  S_text(record->table_name, row.table_name);
  S_text(record->spatial_column, row.spatial_column);
  record->creation_date = row.cdate;
  S_text(record->config_keyword, row.layer_config);
  record->optimal_array_size = row.optimal_array_size;
  record->stats_date = row.stats_date;
  record->minimum_id = row.minimum_id;
  record->layer_mask = row.layer_mask;
  record->base_layer_id = row.base_layer_id;
  COORDREF* c = record->coordref;
  // A record without a coordinate reference is complete at this point; the remaining values have
  // nowhere to go.
  if (c == nullptr) return;
  c->falsex = row.falsex;
  c->falsey = row.falsey;
  c->xyunits = row.xyunits;
  c->falsez = row.falsez;
  c->zunits = row.zunits;
  c->falsem = row.falsem;
  c->munits = row.munits;
  c->srid = row.srid;
  if (c->srtext != nullptr) {
    // Copies all 1024 bytes, so the destination must have at least that room whatever the text's
    // length.
    std::memcpy(c->srtext, row.srtext, sizeof row.srtext);
    c->srtext[sizeof row.srtext - 1] = '\0';
  }
  // Runs after the units are copied, and each half unit is computed from the rounding value on the
  // line before it, so the order of these pairs matters.
  c->xycround = ZirCalcCRound(c->xyunits);
  c->xyhalfsu = ZirCalcHalfSU(c->xycround);
  c->zcround = ZirCalcCRound(c->zunits);
  c->zhalfsu = ZirCalcHalfSU(c->zcround);
  c->mcround = ZirCalcCRound(c->munits);
  c->mhalfsu = ZirCalcHalfSU(c->mcround);
}

int db_layer_batch_area_alloc(DB_SESSION* session) {
  // A non-null area means the indicator arrays exist too, because the session receives all of them
  // together at the end.
  if (session->layer_batch_area != nullptr) return TQ_SUCCESS;
  // A row's columns add up to 1524 bytes, so the area takes 1524 * 8 = 12192.
  void* area = std::calloc(1, S_batch_offset(DB_LAYER_COLUMN_COUNT));
  if (area == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  int16_t* indicators[DB_LAYER_INDICATORS] = {};
  for (int16_t*& array : indicators) {
    array = static_cast<int16_t*>(std::calloc(DB_LAYER_BATCH_ROWS, sizeof(int16_t)));
    if (array == nullptr) {
      // Entries not reached yet are still null from the initializer, and free ignores a null
      // pointer, so the loop can run over the whole array.
      for (int16_t* made : indicators) std::free(made);
      std::free(area);
      return TQ_SERVER_OUT_OF_MEMORY;
    }
  }
  session->layer_batch_area = area;
  for (int i = 0; i < DB_LAYER_INDICATORS; ++i) session->layer_batch_indicators[i] = indicators[i];
  return TQ_SUCCESS;
}

int db_layer_batch_define(DB_SESSION* session, DB_SDA* sda) {
  // db_layer_batch_area_alloc must have succeeded first, since the offsets are added to this
  // pointer without a check.
  auto* area = static_cast<unsigned char*>(session->layer_batch_area);
  for (int32_t c = 0; c < DB_LAYER_COLUMN_COUNT; ++c) {
    const Column& column = kColumns[c];
    int16_t* indicator =
        column.indicator >= 0 ? session->layer_batch_indicators[column.indicator] : nullptr;
    // Gives the address of the column's first value; the other 7 follow at steps of the column's
    // width, which is how db_layer_batch_row finds them.
    if (int rc = db_sda_define_by_pos(sda, c + 1, area + S_batch_offset(c), column.width,
                                      column.type, indicator, nullptr, nullptr);
        rc != 0)
      return rc;
  }
  return TQ_SUCCESS;
}

void db_layer_batch_row(const DB_SESSION* session, int32_t r, DB_LAYER_ROW* row) {
  const auto* area = static_cast<const unsigned char*>(session->layer_batch_area);
  auto* base = reinterpret_cast<unsigned char*>(row);
  for (int32_t c = 0; c < DB_LAYER_COLUMN_COUNT; ++c) {
    const Column& column = kColumns[c];
    const std::size_t width = static_cast<std::size_t>(column.width);
    // Row 2 of description, for example, is read from 32 + 64 * 2 = 160. r must stay below 8, or
    // the copy would run into the next column's values.
    std::memcpy(base + column.offset,
                area + S_batch_offset(c) + width * static_cast<std::size_t>(r), width);
  }
  // The indicators go along with the values, so the NULL rules work on a batch row just as on a
  // single one.
  for (int i = 0; i < DB_LAYER_INDICATORS; ++i)
    row->indicators[i] = session->layer_batch_indicators[i][r];
}
