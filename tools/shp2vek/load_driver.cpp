// One load of a shapefile into a layer: target checks, the shapefile and its attribute table,
// the layer of a create, the attribute columns, the buffered insert stream with its commit
// interval and reject file, and the final commit and layer mode.
#include <strings.h>

#include <algorithm>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "outside/vekbase/vekbase.h"
#include "outside/vekfeat/vekfeat.h"
#include "tools/shp2vek/column_map.h"
#include "tools/shp2vek/load_state.h"
#include "tools/shp2vek/loader_messages.h"
#include "tools/shp2vek/text.h"

namespace shp2vek {

namespace {

// Layer flag for load-only mode, the bit setup_layer_info sets on new layers that have no version
// name.
constexpr int32_t kLoadOnly = 0x100000;
// Layers with this flag get their SDODIM table updated by load_rows after a successful commit.
constexpr int32_t kNormalized = 0x800000;
// An INIT switches a layer with this flag to load-only mode before loading, unless it is in that
// mode already.
constexpr int32_t kSdoStorage = 0x4000000;

// Null until the first load. After that it points at the state object inside load_shapefile, which
// every function reaches through state().
LoadState* g_state = nullptr;

// The text goes in as the argument of "%1%" and not as the format, so file and column names are
// not read as message patterns. The two functions below do the same at warning and nonfatal level.
void inform(const std::string& text) {
  meschrC(text.c_str(), 0);
  informC("%1%", -1);
}
void warn(const std::string& text) {
  meschrC(text.c_str(), 0);
  warnC("%1%", -1);
}
void nonfatal(const std::string& text) {
  meschrC(text.c_str(), 0);
  nonftlC("%1%", -1);
}

// Writes one attribute value into its column's bind slot, as the column's type takes it.
int bind_value(int32_t column, const SHAPE_ATTR_FIELD& field, const SHAPE_ATTR_VALUE& value) {
  // Returns 0 when the slot holds a value and 1 when the column should be NULL, which load_rows
  // turns into indicators 2 and 1. Clearing the slot first removes the previous record's value and
  // leaves text terminated.
  LoadState& s = state();
  std::vector<char>& slot = s.values[static_cast<std::size_t>(column)];
  std::fill(slot.begin(), slot.end(), '\0');
  const TQ_COLUMN_DEF& def = s.columns[static_cast<std::size_t>(column)];
  switch (field.type) {
    case 'C': {
      std::size_t n = std::strlen(value.text);
      if (n >= slot.size()) {  // cut on a character boundary
        // One byte stays free for the terminator. With a 256 byte slot and 300 bytes of text, n
        // starts at 255 and moves back while the byte there is a UTF-8 continuation byte, so no
        // character is cut in half.
        n = slot.size() - 1;
        while (n > 0 && (static_cast<unsigned char>(value.text[n]) & 0xC0) == 0x80) --n;
      }
      std::memcpy(slot.data(), value.text, n);
      break;
    }
    case 'D': {
      // A year of 0 is treated as no date, and the column becomes NULL.
      if (value.year == 0) return 1;
      // struct tm counts years from 1900 and months from 0, so 15 March 2004 is stored as 104, 2,
      // 15.
      std::tm t{};
      t.tm_year = value.year - 1900;
      t.tm_mon = value.month - 1;
      t.tm_mday = value.day;
      std::memcpy(slot.data(), &t, sizeof t);
      break;
    }
    case 'F':
    case 'N':
      // The value goes in as it is written, -9999.0 included.
      switch (def.column_type) {
        case TQ_SMALLINT: {
          // The fraction is dropped toward zero: -3.7 becomes -3, not -4.
          const auto v = static_cast<int16_t>(std::trunc(value.number));
          std::memcpy(slot.data(), &v, sizeof v);
          break;
        }
        case TQ_INTEGER: {
          const auto v = static_cast<int32_t>(std::trunc(value.number));
          std::memcpy(slot.data(), &v, sizeof v);
          break;
        }
        case TQ_FLOAT: {
          const auto v = static_cast<float>(value.number);
          std::memcpy(slot.data(), &v, sizeof v);
          break;
        }
        default:
          // Other column types receive the double unchanged.
          std::memcpy(slot.data(), &value.number, sizeof value.number);
          break;
      }
      break;
    case 'L':
      // Anything other than 0 or 1 is stored as '?'; the cleared byte after it ends the text.
      slot[0] = value.logical == 0 ? 'F' : value.logical == 1 ? 'T' : '?';
      break;
    default:
      return 1;
  }
  return 0;
}

// The chosen attributes as three parallel lists, where entry i of each belongs to the same field.
// The first two are filled while the conversion list is matched to the file, columns only after
// the table's columns are known. All three stay empty in a load without attributes.
struct Selection {
  std::vector<SHAPE_ATTR_FIELD> fields;
  std::vector<long> numbers;  // field numbers in the shapefile, from 1
  std::vector<int32_t> columns;
};

// Everything a load made, released on every way out.
struct Cleanup {
  // Null until opened, so the destructor closes only an input that was really opened.
  SHAPE_FILE* input = nullptr;
  SHAPE_RECORD* record = nullptr;
  bool delete_new_layer = false;    // a layer this load made and nothing went into yet
  bool restore_normal_mode = false; // a layer this load put into load-only mode
  ~Cleanup();
};

// Runs on each return from load_shapefile after the object is declared. Deleting a new layer comes
// before everything else and rules out the mode change, since there is then no layer left to
// alter.
Cleanup::~Cleanup() {
  LoadState& s = state();
  LoadContext& c = s.context;
  if (delete_new_layer) {
    meschrC(c.table, 0);
    informC("Delete layer \"%1%\" ...", -1);
    if (const int status = TQ_table_delete(c.connection, c.table); status != 0)
      report_error(status, format("\nUnable to delete layer \"%s\"", c.table).c_str());
  }
  if (!delete_new_layer && restore_normal_mode) {
    // Whatever became of the load, the layer does not stay in load-only mode.
    TQ_LAYERINFO layer{};
    // The mode is read afresh from the server and altered only if the layer is still load-only, so
    // this does nothing when load_rows has already switched it back.
    if (init_layerinfo(layer) == 0) {
      if (TQ_layer_get_info(c.connection, c.table, c.column, &layer) == 0 && TQ_layerinfo_is_in_load_mode(&layer)) {
        TQ_layerinfo_set_load_mode(&layer, 0);
        if (const int status = TQ_layer_alter(c.connection, &layer); status != 0)
          report_error(status, "\nUnable to set layer to NORMAL-IO mode.");
      }
      TQ_coordref_free(layer.coordref);
    }
  }
  if (input != nullptr) ShapeFile_Close(input);
  // The file is closed before it is deleted. With no rejected shape it holds no record, so it is
  // not left behind.
  if (s.reject != nullptr) {
    ShapeFile_Close(s.reject);
    s.reject = nullptr;
    if (s.rejected == 0) ShapeFile_Delete(c.options->reject_shapefile, 1);
  }
  Shape_Free(record);
  s.columns.clear();
  // One block holds the list and its names.
  std::free(s.column_names);
  s.column_names = nullptr;
  free_pending_shapes();
  for (TQS_COMP_FEATURE** shape : {&s.bound, &s.accumulator, &s.rebuilt, &s.spare, &s.holding}) {
    if (*shape != nullptr) TQ_shape_free(*shape);
    *shape = nullptr;
  }
  // The shapes freed above were created on this reference, so it goes after them.
  if (s.coordref != nullptr) TQ_coordref_free(s.coordref);
  s.coordref = nullptr;
  if (c.reginfo != nullptr) TQ_reginfo_free(c.reginfo);
  c.reginfo = nullptr;
}


// The shape loop and the end of a load, from the insert set-up on.
int load_rows(Cleanup& cleanup, SHAPE_FILE* input, const SHAPE_FILE_DESC& description, const Selection& selection,
              bool attributes, bool switched_to_load, bool no_index_asked, int32_t state_id, int32_t* converted) {
  LoadState& s = state();
  LoadContext& c = s.context;
  SHP_LOAD_OPTIONS* options = c.options;
  // A load into a version leaves the layer's mode alone. For the others the flag is set before
  // anything here can fail, so early returns restore the mode too.
  if (switched_to_load || c.operation == SHP_OP_CREATE) cleanup.restore_normal_mode = state_id < 0;
  if (const int status = alloc_pending_shapes(); status != 0) return status;
  for (TQS_COMP_FEATURE** shape : {&s.bound, &s.accumulator, &s.rebuilt, &s.spare}) {
    if (const int status = TQ_shape_create(s.coordref, shape); status != 0) {
      report_error(status, "Unable to allocate feature memory.");
      return status;
    }
  }
  // One record buffer serves the whole loop, each read overwriting the last shape. Cleanup holds
  // it, so it is released however the loop ends.
  cleanup.record = Shape_AllocateEx(input, 0, 1, 1);
  if (cleanup.record == nullptr) {
    nonftlC("Unable to allocate shape memory.", -1);
    return 5;
  }
  SHAPE_RECORD* record = cleanup.record;
  int status = TQ_connection_start_transaction(c.connection);
  if (status != 0) {
    report_error(status, "Unable to start transaction.");
    return status;
  }
  // The connection commits by itself after this many rows. insert_feature counts with the same
  // interval, which keeps the stored and uncommitted totals in step with it.
  status = TQ_connection_set_transaction_autocommit(c.connection, s.commit_interval);
  if (status != 0) {
    report_error(status, "Unable to set auto commit.");
    return status;
  }
  status = TQ_stream_create(c.connection, &s.stream);
  if (status != 0) {
    report_error(status, "Unable to create stream.");
    return status;
  }
  // Frees the stream on the early returns below. It is local to this function and so runs before
  // the caller's Cleanup, while the shapes and column names given to the stream still exist. The
  // normal end frees the stream itself and sets the pointer to null, which leaves nothing to do
  // here.
  struct StreamGuard {
    TQ_STREAM** stream;
    ~StreamGuard() {
      if (*stream != nullptr) TQ_stream_free(*stream);
      *stream = nullptr;
    }
  } stream_guard{&s.stream};
  if (state_id >= 0) {
    if (c.verbose != 0)
      inform(format("Load as version '%s' into %sstate %d.", c.version_name, c.child_state != 0 ? "child " : "", state_id));
    if (const int set = TQ_stream_set_state(s.stream, state_id, -1, 0); set != 0)
      report_stream_error(s.stream, set, format("\nError in TQ_stream_set_state_id %d ", state_id).c_str());
  }
  // The names are in the order of the state's columns, so column k of the state is input column k
  // + 1 of the stream.
  status = TQ_stream_insert_table(s.stream, s.qualified_table, static_cast<int16_t>(s.column_count), s.column_names);
  if (status != 0) {
    report_stream_error(s.stream, status, "\nUnable to setup attribute table for insert.");
    return status;
  }
  if (options->buffered_inserts != 0) {
    if (const int mode = TQ_stream_set_write_mode(s.stream, 1); mode != 0)
      report_stream_error(s.stream, mode, "\nUnable to enable buffered inserts.");
  }
  // Each column is bound once, to a fixed address: the spatial column to the bound shape, the
  // others to their value slots. Each record then refills the same slots, so the value and
  // indicator vectors must not be resized while the stream is in use.
  for (int32_t k = 0; k < s.column_count; ++k) {
    void* value = k == s.spatial_index ? static_cast<void*>(s.bound) : s.values[static_cast<std::size_t>(k)].data();
    status = TQ_stream_bind_input_column(s.stream, static_cast<int16_t>(k + 1), value,
                                         &s.indicators[static_cast<std::size_t>(k)]);
    if (status != 0) {
      report_stream_error(s.stream, status, format("\nUnable to bind input column %s.", s.column_names[k]).c_str());
      return status;
    }
  }
  if (shape_gen_create(&s.generation) != 0) {
    nonftlC("Unable to create feature's buffer structure.", -1);
    return 5;
  }
  // The last two arguments tell whether the layer has the Z bit 0x10000 and the measure bit
  // 0x80000.
  if (shape_gen_setup(&s.generation, 1024, (s.layer_flags & 0x10000) != 0, (s.layer_flags & 0x80000) != 0) != 0) {
    nonftlC("Unable to allocate buffer for shape.", -1);
    return 5;
  }
  const long input_type = description.shape_type;
  // Shapes are broken into parts only when the layer lacks the multipart bit 0x40000. Null shapes
  // and the three single point types have nothing to break up.
  s.split = !(input_type == 0 || input_type == 1 || input_type == 11 || input_type == 21 ||
              (s.layer_flags & 0x40000) != 0);
  cleanup.delete_new_layer = false;  // from here on rows may be committed

  // An abnormal end still goes through the flush and commit below, so rows inserted before the
  // error are kept. The first error code is the one returned.
  bool abnormal = false;
  int ending = 0;  // the code that ended the loop
  long number = 0;
  auto last_record = [&] {
    report_shape_problem("Last record process was", s.record, s.part, s.part_count, nullptr);
  };
  for (;;) {
    // A read error ends the scan, because the reading is sequential; problems with a single shape
    // further down only skip that shape.
    status = ShapeFile_ReadSequential(input, &number, record);
    if (status == SHAPE_E_EOF) break;
    if (status != 0) {
      meschrC(ShapeIO_Message(status), 0);
      warnC("Error %1% encountered while reading shapefile, scan ended.", -1);
      abnormal = true;
      ending = status;
      break;
    }
    s.record = number;
    // Layer flag 1 lets nil shapes through. For other layers they are skipped and do not go to the
    // reject file.
    if (Shape_IsNil(record) && (s.layer_flags & 1) == 0) {
      mesintC(number);
      warnC("Skipping shape %1% because it is a Nil shape.", -1);
      continue;
    }
    if (const int verified = Shape_Verify(input, record, 0, 1); verified != 0) {
      mesintC(number);
      meschrC(ShapeIO_Message(verified), 0);
      warnC("Shape %1% failed initial verification: %2%", -1);
      if (s.reject != nullptr) reject_shape(record, 0);
      continue;
    }
    bool skip = false;
    // Fills the slots for this record. A null field becomes a NULL column with a warning, while
    // any other read error gives up the whole shape, since its row would be incomplete. Indicators
    // are set anew for each record, so a NULL does not carry over to the next one.
    if (attributes) {
      for (std::size_t f = 0; f < selection.fields.size() && !skip; ++f) {
        const int32_t column = selection.columns[f];
        SHAPE_ATTR_VALUE value;
        const int read = ShapeAttribute_GetColumn(record, selection.numbers[f], &value);
        if (read == SHAPE_E_NULL_VALUE) {
          meschrC(selection.fields[f].name, 0);
          mesintC(number);
          warnC("Error in reading column %1% from shape %2%, set to NULL", -1);
          s.indicators[static_cast<std::size_t>(column)] = 1;
        } else if (read != 0) {
          meschrC(selection.fields[f].name, 0);
          mesintC(number);
          warnC("Error in reading column %1% from shape %2%, skipping shape.", -1);
          if (s.reject != nullptr) reject_shape(record, 0);
          skip = true;
        } else {
          s.indicators[static_cast<std::size_t>(column)] = bind_value(column, selection.fields[f], value) == 0 ? 2 : 1;
        }
      }
    }
    if (skip) continue;
    // Part numbers and the reject count start again for each record. A record without parts counts
    // its points instead, so a multipoint of 7 points is reported as 7 parts.
    s.part = 0;
    s.parts_rejected = 0;
    s.part_count = record->part_count > 0 ? static_cast<int32_t>(record->part_count) : static_cast<int32_t>(record->point_count);
    // In split mode Shape_BreakUp calls convert_shape for the parts; otherwise it gets the whole
    // record once. Failures leave their code in the state's last_error.
    const int result = s.split ? Shape_BreakUp(record, convert_shape) : convert_shape(record);
    if (result == 0) {
      // Shapes left in the pending list are inserted now, while the value slots still hold this
      // record's attributes.
      if (s.pending_count > 0) {
        int32_t processed = 0, pending = 0;
        const int flushed = flush_pending_shapes(&processed, &pending);
        if (flushed != 0) {
          const std::string prefix = format("FeatBuf %d", processed);
          // Codes that concern one shape (-139, -35 and the validation errors) reject the record
          // and go on. Codes -55, -10 and unknown ones end the loop, with the code kept as the
          // result. The "FeatBuf" prefix carries the number of pending shapes tried, the failing
          // one included.
          if (flushed == -139) {
            report_shape_problem((prefix + ": Coordinate out of range for").c_str(), s.record, s.part, s.part_count, nullptr);
            if (s.reject != nullptr) reject_shape(record, 0);
            continue;
          }
          if (flushed == -55) {
            report_shape_problem((prefix + ": Unable to convert some attribute data for").c_str(), s.record, s.part,
                                 s.part_count, nullptr);
            if (s.reject != nullptr) reject_shape(record, 0);
            abnormal = true;
            ending = flushed;
            break;
          }
          if (flushed == -35) {
            meschrC(prefix.c_str(), 0);
            mesintC(s.record);
            meschrC(c.table, 0);
            warnC("%1%: Shape #%2% is an invalid entity type for layer %3%.", -1);
            if (s.reject != nullptr) reject_shape(record, 0);
            continue;
          }
          if (flushed == -10) {
            meschrC(prefix.c_str(), 0);
            warnC("%1%: I/O manager shutdown or I/O operation failed.", -1);
            last_record();
            abnormal = true;
            ending = flushed;
            break;
          }
          if (is_validation_error(flushed)) {
            report_shape_problem((prefix + ": VEK validation failed for").c_str(), s.record, s.part, s.part_count, nullptr);
            if (s.reject != nullptr) reject_shape(record, flushed);
            else report_error(flushed, "");
            continue;
          }
          meschrC(prefix.c_str(), 0);
          warnC("%1%: Exiting on account of VEK error.", -1);
          report_error(flushed, "");
          last_record();
          if (s.reject != nullptr) reject_shape(record, flushed);
          abnormal = true;
          ending = flushed;
          break;
        }
      }
      // In split mode a record counts as converted if at least one part was not rejected: 3 of 4
      // parts rejected counts, 4 of 4 does not.
      if (!(s.split && s.parts_rejected >= s.part_count)) ++*converted;
      continue;
    }
    // The conversion failed (not in split mode, where parts go to the reject handling).
    const int32_t error = s.last_error;
    // Split parts are rejected one by one, so writing the whole record here would put the same
    // parts into the reject file twice.
    const bool reject_whole = s.reject != nullptr && !s.split;
    if (error == 0) {
      report_shape_problem("SHAPE: Unable to convert", s.record, s.part, s.part_count,
                           ShapeIO_Message(ShapeFile_ErrorCode()));
      if (reject_whole) reject_shape(record, 0);
    } else if (error == -139) {
      report_shape_problem("VEK: Coordinate out of range for", s.record, s.part, s.part_count, nullptr);
      if (reject_whole) reject_shape(record, 0);
    } else if (error == -55) {
      report_shape_problem("VEK: Unable to convert some attribute data for", s.record, s.part, s.part_count, nullptr);
      if (reject_whole) reject_shape(record, 0);
      abnormal = true;
      ending = error;
      break;
    } else if (error == -35) {
      mesintC(s.record);
      meschrC(c.table, 0);
      warnC("VEK: Shape #%1% is an invalid entity type for layer %2%.", -1);
      if (reject_whole) reject_shape(record, 0);
    } else if (error == -10) {
      warnC("VEK: I/O manager shutdown or I/O operation failed.", -1);
      last_record();
      abnormal = true;
      ending = error;
      break;
    } else if (is_validation_error(error)) {
      report_shape_problem("VEK: validation failed for", s.record, s.part, s.part_count, nullptr);
      if (reject_whole) reject_shape(record, error);
      else report_error(error, "");
    } else {
      warnC("VEK: Exiting on account of VEK error.", -1);
      report_error(error, "");
      last_record();
      if (reject_whole) reject_shape(record, error);
      abnormal = true;
      ending = error;
      break;
    }
  }

  if (abnormal) nonftlC("Partial load, abnormal exit.", -1);
  bool flushed_ok = true;
  // Buffered rows may not have reached the server yet, so their errors can first appear in this
  // flush, which has to come before the commit.
  if (options->buffered_inserts != 0 && s.uncommitted > 0) {
    const int flushed = TQ_stream_flush_buffered_writes(s.stream);
    if (flushed != 0) {
      flushed_ok = false;
      if (flushed == -60) nonftlC("Grid size too small for data...", -1);
      else if (flushed == -55) nonftlC("Unable to convert some attribute data...", -1);
      else report_stream_error(s.stream, flushed, "\nError in flushing stream buffer.");
      if (ending == 0) ending = flushed;
    }
  }
  // The commit is tried even after a failed flush, to keep the rows that did go through. The
  // totals move from uncommitted to stored only when both worked; otherwise the rest is reported
  // as uncommitted below.
  const int committed = TQ_connection_commit_transaction(c.connection);
  if (committed != 0) {
    report_error(committed, "\nCommit transaction error.");
    if (ending == 0) ending = committed;
  } else if (flushed_ok) {
    *s.stored += s.uncommitted;
    s.uncommitted = 0;
    if ((s.layer_flags & kNormalized) != 0) {
      if (const int updated = TQ_stream_update_sdodim_table(s.stream, c.table); updated != 0)
        report_stream_error(s.stream, updated, "\nUpdate SDODIM table error.");
    }
  }
  // Freed here rather than by the guard so that a failure can be reported, and after the SDODIM
  // update, which still needs the stream.
  if (const int freed = TQ_stream_free(s.stream); freed != 0)
    report_stream_error(s.stream, freed, "\nStream free error.");
  s.stream = nullptr;
  if (*converted == 0 && *s.stored == 0 && s.uncommitted == 0)
    informC(s.rejected > 0 ? "No new record generated." : "No new record generated, the input Shapefile may be empty.", -1);
  if (c.verbose != 0) {
    mesintC(*s.stored);
    informC("%1% records processed ", -1);
  }
  if (s.uncommitted > 0) {
    mesintC(s.uncommitted);
    informC("%1% records uncommitted", -1);
  }
  // With no stored row the layer is not altered here; Cleanup then restores normal mode if the
  // flag is still set.
  if (*s.stored > 0) {
    if (state_id < 0 && (c.operation == SHP_OP_CREATE || switched_to_load)) {
      TQ_LAYERINFO layer{};
      init_layerinfo(layer);
      const int read = TQ_layer_get_info(c.connection, c.table, c.column, &layer);
      if (read != 0) {
        report_error(read, "\nUnable to get layer info for update.");
      } else {
        // Kind -1 means no spatial index. The layer returns to normal mode if it has an index or
        // if none was asked for. After a -1012 create the index is absent against the request, so
        // the layer stays load-only.
        int kind = -5;
        TQS_layerinfo_get_spatial_index_kind(&layer, &kind);
        if (kind != -1 || no_index_asked) {
          TQ_layerinfo_set_load_mode(&layer, 0);
          if (const int altered = TQ_layer_alter(c.connection, &layer); altered != 0)
            report_error(altered, "\nUnable to set layer to NORMAL-IO mode.");
        }
        // Cleared so that Cleanup does not undo that decision. When the layer could not be read
        // the flag stays set, and Cleanup tries again.
        cleanup.restore_normal_mode = false;  // a layer whose index is missing stays in load-only mode
      }
      TQ_coordref_free(layer.coordref);
    } else if (state_id >= 0 && (c.operation == SHP_OP_CREATE || c.operation == SHP_OP_APPEND)) {
      // Runs only after rows were stored, so a load that brought in nothing leaves the version as
      // it was.
      update_load_version(c);
    }
  }
  return ending;
}
}  // namespace

// Before the first load the function's own static object is returned, so callers get a usable
// state at any time. A reference taken before a load does not refer to that load's state.
LoadState& state() {
  static LoadState s;
  return g_state != nullptr ? *g_state : s;
}

// Codes that condemn one shape and not the load: -155 to -147, -134, -82 and -27. load_rows
// rejects the shape and goes on for these, so adding a code here keeps a load running that would
// otherwise stop.
bool is_validation_error(int32_t code) { return (code >= -155 && code <= -147) || code == -134 || code == -82 || code == -27; }

// Text "VEK: validation failed for", record 12 and part 2 of 5 give "VEK: validation failed for
// shape #12 part #2 of 5."; without text or part it is "Shape #12.". A detail goes in after a
// colon. The arguments must be queued in the order of the placeholders.
void report_shape_problem(const char* text, long record, int32_t part, int32_t part_count, const char* detail) {
  const std::string prefix = text != nullptr && *text != '\0' ? format("%s shape #%ld", text, record) : format("Shape #%ld", record);
  const std::string tail = detail != nullptr && *detail != '\0' ? format(":  %s.", detail) : ".";
  if (part > 0 && part_count > 0) {
    meschrC(format("%s part #%d", prefix.c_str(), part).c_str(), 0);
    mesintC(part_count);
    meschrC(tail.c_str(), 0);
    warnC("%1% of %2%%3%", -1);
  } else {
    meschrC(prefix.c_str(), 0);
    meschrC(tail.c_str(), 0);
    warnC("%1%%2%", -1);
  }
}

// Inserts the row now held in the bound slots. Both 0 and -1001 mean the row went in, and -1001 is
// passed on, so a caller has to accept it as success. Codes -55 and -35 come back without a
// message for the caller to explain; other failures are reported here and become -1.
int insert_feature() {
  LoadState& s = state();
  LoadContext& c = s.context;
  const int status = TQ_stream_execute(s.stream);
  if (status != 0 && status != -1001) {
    // Database 1 reports a failed value only as the general code -51. The driver's error 1438
    // singles it out, and -55 makes load_rows treat it as an attribute conversion failure.
    if (c.dbms_id == 1 && status == -51) {
      TQ_ERROR error{};
      if (TQ_stream_get_ext_error(s.stream, &error) == 0 && error.dbms_code == 1438) return -55;
    }
    if (status == -35) return -35;
    report_stream_error(s.stream, status, "\nError in stream loading...");
    return -1;
  }
  ++s.uncommitted;
  // Mirrors the connection's automatic commit: with an interval of 1000 the 1000th row moves 1000
  // into stored and starts again at 0. With an interval of 0 the rows stay uncommitted until the
  // commit at the end of load_rows.
  if (s.commit_interval != 0 && s.uncommitted >= s.commit_interval) {
    *s.stored += s.uncommitted;
    s.uncommitted = 0;
    if (c.verbose != 0) {
      mesintC(*s.stored);
      informC("%1% records processed ", -1);
    }
  }
  return status;
}

// Inserts one row per pending shape, all with the attribute values now in the slots, by binding
// the spatial column to each shape in turn. The first failure ends the loop. With three pending
// and the second failing, processed is 2 and pending 3.
int flush_pending_shapes(int32_t* processed, int32_t* pending) {
  LoadState& s = state();
  if (processed != nullptr) *processed = 0;
  if (pending != nullptr) *pending = s.pending_count;
  if (s.pending_count == 0) return 0;
  int first_failure = 0;
  for (int32_t i = 0; i < s.pending_count && first_failure == 0; ++i) {
    TQS_COMP_FEATURE* shape = s.pending[static_cast<std::size_t>(i)];
    int status = TQ_stream_bind_input_column(s.stream, static_cast<int16_t>(s.spatial_index + 1), shape,
                                             &s.indicators[static_cast<std::size_t>(s.spatial_index)]);
    if (status == 0) status = insert_feature();
    // -1001 counts as success here; left as it is, it would end the loop as a failure.
    if (status == -1001) status = 0;
    if (processed != nullptr) ++*processed;
    TQ_shape_make_nil(shape);
    first_failure = status;
  }
  // The list is emptied after a failure too, so leftovers cannot be inserted with the next
  // record's attributes.
  s.pending_count = 0;
  // The spatial column must point back at the bound shape, or later inserts would read the last
  // pending one. A failure of this step is returned only if no insert failed before it.
  const int rebind = TQ_stream_bind_input_column(s.stream, static_cast<int16_t>(s.spatial_index + 1), s.bound,
                                                 &s.indicators[static_cast<std::size_t>(s.spatial_index)]);
  return first_failure != 0 ? first_failure : rebind;
}

// Counts the part in split mode, whether or not there is a reject file; load_rows compares that
// count with the number of parts. The message names the coming reject number as rejected + 1,
// because the counter changes only with the write below. A write error is reported and the load
// goes on.
int reject_shape(const SHAPE_RECORD* shape, int32_t code) {
  LoadState& s = state();
  if (s.split) ++s.parts_rejected;
  if (s.reject != nullptr) {
    if (s.split)
      inform(format("Writing input shape #%ld part #%d of %d into rejected shape #%ld", s.record, s.part, s.part_count,
                    s.rejected + 1));
    else
      inform(format("Writing input shape #%ld into rejected shape #%ld", s.record, s.rejected + 1));
    // Code 0 means that the caller has already explained the problem in full.
    if (code != 0) report_error(code, "");
    if (ShapeFile_WriteSequential(s.reject, &s.rejected, shape) != 0)
      informC("Error in writing rejected shape into file. Skip.", -1);
  } else {
    if (s.split)
      inform(format("Unable to convert input shape #%ld part #%d of %d ", s.record, s.part, s.part_count));
    else
      inform(format("Unable to convert input shape #%ld ", s.record));
    report_error(code, "");
  }
  return 0;
}

// Runs one load: target layer, version, registration, input files, attribute selection, table,
// column mapping, then load_rows. Converted counts shapefile records and stored counts committed
// rows, so the two differ when shapes are split. Returns 0, a VEK or shapefile code, or one of its
// own: 2 wrong shape type, 3 schema conflict, 5 out of memory, 42 table trouble. The state is
// shared by the whole program, so two loads must not run at once.
int load_shapefile(TQ_CONNECTION* connection, SHP_LOAD_OPTIONS* options, int32_t* converted, int32_t* stored) {
  if (converted == nullptr || stored == nullptr || options == nullptr) return -65;
  *converted = 0;
  *stored = 0;
  static LoadState fresh_state;
  // The static object is destroyed and built again in place, so no flag, counter or pointer of an
  // earlier load carries over. What those pointers owned must have been released by then, which is
  // the work of Cleanup.
  fresh_state.~LoadState();
  new (&fresh_state) LoadState();
  g_state = &fresh_state;
  LoadState& s = state();
  LoadContext& c = s.context;
  // Points at the caller's counter, so the count is up to date there even when the load stops
  // early.
  s.stored = stored;
  set_report_connection(connection);
  ShapeFile_Not8Dot3_Action(not_83_name);
  s.commit_interval = options->commit_interval;
  c.options = options;
  c.connection = connection;
  c.dbms_id = options->dbms_id;
  c.operation = options->operation;
  c.verbose = options->verbose;
  put(c.table, options->table);
  put(c.column, options->spatial_column);
  std::snprintf(c.table_column, sizeof c.table_column, "%s,%s", c.table, c.column);

  // The target layer.
  init_layerinfo(s.layer);
  if (s.layer.coordref == nullptr) TQ_coordref_create(&s.layer.coordref);
  // The state and the layer record share one reference; Cleanup releases it through the state.
  s.coordref = s.layer.coordref;
  int status = TQ_layer_get_info(connection, c.table, c.column, &s.layer);
  if (status == -25) {
    meschrC(c.table_column, 0);
    nonftlC("Insufficent access rights to layer %1%.", -1);
    return -25;
  }
  if (status == 0) {
    s.layer_exists = true;
    TQ_layerinfo_get_id(&s.layer, &s.layer_id);
    s.layer_flags = s.layer.layer_flags;
    // Another user's table has to be named with its owner, while the user's own goes by its plain
    // name.
    if (::strcasecmp(options->user, s.layer.owner) != 0) {
      char qualified[260];
      const int q = TQ_table_make_qualified_name(connection, s.layer.database_name, s.layer.owner, s.layer.table_name,
                                                 nullptr, qualified);
      if (q != 0) {
        report_error(q, "\nError in make qualified name.");
        return q;
      }
      put(s.qualified_table, qualified);
    } else {
      put(s.qualified_table, s.layer.table_name);
    }
  } else if (status == -20) {
    // For a create, a layer that is not found is the expected case and the load goes on.
    if (c.operation != SHP_OP_CREATE) {
      nonfatal(format("VEK layer \"%s\" not found.", c.table_column));
      return -20;
    }
  } else {
    report_error(status, format("\nUnable to examine layer \"%s\"", c.table_column).c_str());
    return status;
  }
  bool switched_to_load = false;
  if (c.operation == SHP_OP_CREATE) {
    if (s.layer_exists) {
      nonfatal(format("Business table \"%s\" already exists.\n", c.table));
      return -19;
    }
    put(s.qualified_table, c.table);
  } else {
    // INIT needs privilege bit 4 because it empties the table; the other operations on an existing
    // layer need bit 8.
    const int32_t needed = c.operation == SHP_OP_INIT ? 4 : 8;
    if ((s.layer.privileges & needed) == 0) {
      nonfatal(format("Insufficient access rights to layer %s.\n", c.table_column));
      return -25;
    }
    // The flags are read again after the switch so that later tests see the load-only bit, and
    // switched_to_load tells load_rows to take the layer back to normal mode.
    if (c.operation == SHP_OP_INIT && (s.layer_flags & kSdoStorage) != 0 && (s.layer_flags & kLoadOnly) == 0) {
      TQ_layerinfo_set_load_mode(&s.layer, 1);
      if (const int alter = TQ_layer_alter(connection, &s.layer); alter != 0) {
        report_error(alter, "\nUnable to set layer to LOAD-ONLY mode.");
        return alter;
      }
      switched_to_load = true;
      s.layer_flags = s.layer.layer_flags;
    }
  }

  // The version state.
  int32_t state_id = -1;
  // From here on a state id of -1 stands for a load without a version, and 0 or more for the state
  // the rows go into.
  if (options->version_name[0] != '\0') {
    status = resolve_load_version(c, options->version_name, &state_id);
    if (status == -88) {
      nonftlC("This VEK server does not support versioned table.", -1);
      return -88;
    }
    if (status == -178) {
      nonfatal(format("Abort %soperation, target layer is not version enabled.", c.operation == SHP_OP_APPEND ? "APPEND " : ""));
      return -178;
    }
    if (status != 0) {
      report_error(status, format("\nError in getting version info \"%s\" ", options->version_name).c_str());
      return status;
    }
    if (state_id < 0) return -1;  // its own message was written
  }

  // The registration.
  if (c.reginfo == nullptr && TQ_reginfo_create(&c.reginfo) != 0) {
    report_error(-13, "\nError in TQ_reginfo_create.");
    return -13;
  }
  // A create has no registered table yet, so its registration is read further down, after the
  // table is made. Code -88 is accepted here as a table without registration data.
  if (c.operation != SHP_OP_CREATE) {
    int32_t rowid_type = 0;
    int32_t registration_id = 0;
    status = TQ_registration_get_info(connection, c.table, c.reginfo);
    if (status == 0) status = TQ_reginfo_get_rowid_column(c.reginfo, c.rowid_column, &rowid_type);
    if (status == 0) status = TQ_reginfo_get_id(c.reginfo, &registration_id);
    if (status != 0 && status != -88) {
      nonfatal(format("Error in getting registration info for \"%s\" ", c.table));
      return status;
    }
    // A multiversion table refuses INIT and takes an append only with a version name. A table that
    // is not multiversion yet is enabled below when a version name was given.
    if (status == 0 && TQ_reginfo_is_multiversion(c.reginfo)) {
      if (c.operation == SHP_OP_INIT) {
        nonftlC("INIT operation on VEK versioned table is not allowed.", -1);
        return -178;
      }
      if (state_id < 0) {
        nonftlC("Appending to VEK versioned table, version name must be specified.", -1);
        return -178;
      }
    } else if (status == 0 && options->version_name[0] != '\0' && rowid_type != 1) {
      informC("Version enabling target layer...", -1);
      put(c.rowid_column, "ROW_ID");
      TQ_reginfo_set_rowid_column(c.reginfo, "ROW_ID", 1);
      TQ_reginfo_set_multiversion(c.reginfo, 1);
      if (const int alter = TQ_registration_alter(connection, c.reginfo); alter != 0) {
        report_error(alter, "\nError in registration_alter");
        return -1;
      }
    }
  }

  // The input files.
  Cleanup cleanup;
  // Held by Cleanup from the start, so the returns below need no close of their own.
  cleanup.input = ShapeFile_Open(options->shapefile, 1);
  if (cleanup.input == nullptr) {
    const int reason = ShapeFile_ErrorCode();
    meschrC(options->shapefile, 0);
    meschrC(ShapeIO_Message(reason), 0);
    nonftlC("Unable to open shape file %1%: %2%", -1);
    return reason != 0 ? reason : -1;
  }
  SHAPE_FILE* input = cleanup.input;
  // The attribute table is needed for a reject file too, even when no attributes are loaded,
  // because the reject file gets the same fields.
  if (options->attribute_mode != SHP_ATTR_NONE || options->reject_shapefile[0] != '\0') {
    char folder[512], base[512], joined[1024], dbf[1100];
    edirC(options->shapefile, folder, sizeof folder);
    enameC(options->shapefile, base, sizeof base);
    ejoinC(folder, base, joined, sizeof joined);
    eextndC(joined, ".dbf", dbf, sizeof dbf);
    // A nonzero result means the table is not there. The load goes on with shapes alone, and the
    // change is made in the caller's options.
    if (dbexisC(dbf) != 0) {
      meschrC(dbf, 0);
      warnC("Shape's attribute table does not exist: %1%", -1);
      warnC("Load VEK layer without attribute data.", -1);
      options->attribute_mode = SHP_ATTR_NONE;
    } else if (const int opened = ShapeAttribute_Open(input); opened != 0) {
      meschrC(ShapeIO_Message(opened), 0);
      nonftlC("Unable to open attribute table: %1%", -1);
      return opened;
    }
  }
  // The file's own projection is read only when the options name none. The buffer stays in the
  // options for setup_layer_info; a shapefile without a projection is accepted, while any other
  // read error frees the buffer and ends the load.
  if (options->srid == 0 && options->projection_id == 0 && options->projection_text == nullptr) {
    options->projection_text = static_cast<char*>(std::calloc(1024, 1));
    if (options->projection_text == nullptr) {
      nonftlC("Unable to allocate memory for projection string.", -1);
      return 5;
    }
    const int read = ShapeCoordSys_Get(input, options->projection_text);
    if (read != 0 && read != SHAPE_E_NO_PROJECTION) {
      std::free(options->projection_text);
      options->projection_text = nullptr;
      meschrC(ShapeIO_Message(read), 0);
      nonftlC("Error in reading projection file: %1%", -1);
      return read;
    }
  }
  SHAPE_FILE_DESC description;
  if (const int described = ShapeFile_MetaData(input, &description); described != 0) return described;
  if (c.verbose != 0) {
    print_shapefile_description(options->shapefile, &description);
    print_attribute_fields(static_cast<int32_t>(description.field_count), description.fields);
  }
  if (options->reject_shapefile[0] != '\0') {
    s.reject = ShapeFile_Create(options->reject_shapefile, description.shape_type);
    if (s.reject == nullptr) {
      const int reason = ShapeFile_ErrorCode();
      nonftlC("Unable to create shape file for rejected input shapes.", -1);
      meschrC(options->reject_shapefile, 0);
      meschrC(ShapeIO_Message(reason), 0);
      nonftlC("  %1%.shp: %2%", -1);
      return reason;
    }
    s.reject_open = true;
    if (description.field_count > 0) {
      ShapeFile_Delete(options->reject_shapefile, 2);
      const int made = ShapeAttribute_Create(s.reject, description.field_count, description.fields, 0);
      // Failing to make the reject attribute table does not stop the load. Fields that do not pass
      // the check are listed if a field was the cause, then the reject file is dropped, and the
      // null pointer turns off rejecting to a file for the rest of the load.
      if (made != 0) {
        nonftlC("Unable to create shape attribute table for reject shape:", -1);
        meschrC(ShapeIO_Message(made), 0);
        nonftlC("  %1%", -1);
        if (made == SHAPE_E_FIELD_WRITE) {
          for (long i = 0; i < description.field_count; ++i) {
            const SHAPE_ATTR_FIELD& f = description.fields[i];
            if (ShapeAttribute_Verify(&f, 2) == 0)
              nonfatal(format("  %-10s  %c %3d%s", f.name, f.type, f.width,
                              f.decimals > 0 ? format(",%d", f.decimals).c_str() : " "));
          }
        }
        nonftlC("Continue with loading data into VEK layer...", -1);
        nonftlC("", -1);
        ShapeFile_Close(s.reject);
        s.reject = nullptr;
        s.reject_open = false;
        ShapeFile_Delete(options->reject_shapefile, 1);
      }
    }
  }
  const int32_t input_mask = shape_type_entity_mask(static_cast<int32_t>(description.shape_type),
                                                    ShapeFile_IsNilMeasure(input) == 0);
  // An existing layer must share at least one entity bit with the input. A new layer gets the
  // corresponding test in setup_layer_info.
  if (s.layer_exists && (input_mask & s.layer_flags) == 0) {
    meschrC(c.table_column, 0);
    nonftlC("Layer %1% is incompatible with the input shape file type.", -1);
    return 2;
  }

  // The attribute selection.
  Selection selection;
  COL_CONV_LIST built{};
  COL_CONV_LIST* list = &options->conv_list;
  // Loading all attributes builds a conversion list with an entry for each field, so that
  // everything below works on a list either way.
  if (options->attribute_mode == SHP_ATTR_ALL) {
    if (conv_list_init(&built, static_cast<int32_t>(std::max<long>(description.field_count, 1))) != 0) return 5;
    built.domain = CONV_DOMAIN_CLIENT;
    built.loader = 1;
    for (long i = 0; i < description.field_count; ++i) {
      COL_CONV_ENTRY entry;
      col_def_parse(CONV_DOMAIN_CLIENT, 1, description.fields[i].name, &entry, 0);
      // A field named like the row id column would clash with it in the new table. For ROW_ID the
      // names ROW_ID_ATTR1 to ROW_ID_ATTR8 are tried and the first that no field uses is taken; if
      // all are in use, the field is left out.
      if (c.operation == SHP_OP_CREATE && c.rowid_column[0] != '\0' &&
          ::strcasecmp(description.fields[i].name, c.rowid_column) == 0) {
        bool renamed = false;
        for (int n = 1; n <= 8 && !renamed; ++n) {
          char name[48];
          std::snprintf(name, sizeof name, "%s_ATTR%d", c.rowid_column, n);
          bool taken = false;
          for (long k = 0; k < description.field_count; ++k)
            if (::strcasecmp(description.fields[k].name, name) == 0) taken = true;
          if (taken) continue;
          nonfatal(format("Rowid colume \"%s\" exists in shapefile's attribute,\nrename to \"%s\" ", c.rowid_column, name));
          put(entry.new_name, name);
          // One word taken and one part given, 1 * 10 + 1, which marks an entry that changes only
          // the name.
          entry.given_parts = 11;
          renamed = true;
        }
        if (!renamed) {
          nonfatal(format("Rowid colume \"%s\" exists in shapefile's attribute.\nRename attempt failed. Drop ", c.rowid_column));
          continue;
        }
      }
      conv_list_add(&built, description.fields[i].name, &entry, 0);
    }
    list = &built;
  }
  // Frees the list built here on each return below. The caller's list is not touched, and when no
  // list was built this one is empty.
  struct ListGuard {
    COL_CONV_LIST* list;
    ~ListGuard() { conv_list_free(list); }
  } list_guard{&built};
  const bool attributes = options->attribute_mode != SHP_ATTR_NONE;
  if (attributes) {
    // Matches each list entry to a field without regard to case and numbers fields from 1, so 0
    // means not found. Afterwards the list and the selection have the same length and order, which
    // the column mapping relies on.
    for (int32_t i = 0; i < list->count; ++i) {
      long number = 0;
      for (long k = 0; k < description.field_count && number == 0; ++k)
        if (::strcasecmp(description.fields[k].name, list->source_names[i]) == 0) number = k + 1;
      if (number == 0) {
        meschrC(list->source_names[i], 0);
        warnC("Selection column '%1%' not found in attribute table. Skip...", -1);
        // The entry is taken out by moving the later ones down: A, X, B becomes A, B. The names
        // are refreshed after the entries have moved, and i steps back so that the entry now in
        // this place is looked at too.
        std::free(list->source_names[i]);
        for (int32_t k = i; k + 1 < list->count; ++k) {
          list->source_names[k] = list->source_names[k + 1];
          list->entries[k] = list->entries[k + 1];
        }
        --list->count;
        conv_list_refresh_names(list);
        --i;
        continue;
      }
      selection.numbers.push_back(number);
      selection.fields.push_back(description.fields[number - 1]);
    }
    for (const SHAPE_ATTR_FIELD& f : selection.fields) {
      // A shapefile field may not take the name of the layer's spatial column, nor in an append
      // that of the row id column, since the loader or the server fills those.
      if (c.operation != SHP_OP_CREATE && ::strcasecmp(f.name, c.column) == 0) {
        nonfatal(format("Spatial colume \"%s\" exists in shapefile's attribute.", f.name));
        return 3;
      }
      if (c.operation == SHP_OP_APPEND && c.rowid_column[0] != '\0' && ::strcasecmp(f.name, c.rowid_column) == 0) {
        nonfatal(format("ROWID colume \"%s\" exists in shapefile's attribute as type \"%c\" .", f.name, f.type));
        return 3;
      }
    }
  }
  const int32_t field_count = static_cast<int32_t>(selection.fields.size());

  // The target table.
  bool no_index_asked = false;
  if (c.operation == SHP_OP_INIT) {
    // The input files and the selection have been checked by now, so an unreadable shapefile does
    // not cost the existing rows.
    if (const int truncated = TQ_table_truncate(connection, s.qualified_table); truncated != 0) {
      report_error(truncated, "Unable to delete existing attribute data");
      return 42;
    }
  } else if (c.operation == SHP_OP_CREATE) {
    int32_t count = 0;
    TQ_COLUMN_DEF* definitions = nullptr;
    if (build_column_defs(c, options, field_count, selection.fields.data(), &count, &definitions, input_mask) != 0) {
      nonftlC("Error converting shapefile attribute column into VEK", -1);
      std::free(definitions);
      return 42;
    }
    int32_t stage = 0;
    status = create_load_layer(c, &s.layer, &description, count, definitions, &stage);
    std::free(definitions);
    // Set before the status is tested, so a table left by a half finished create is deleted as
    // well. load_rows clears the flag just before its shape loop.
    if (stage >= 2) cleanup.delete_new_layer = true;
    if (status != 0 && status != -1012) {
      // -1 means that create_load_layer has already written its message.
      if (status != -1) report_error(status, "\nError creating layer.");
      return status;
    }
    // Tells an index left out on request from one that could not be built; load_rows needs the
    // difference to choose the layer's final mode.
    no_index_asked = status != -1012 && options->spatial_index_kind == -1;
    s.layer_exists = true;
    s.layer_flags = s.layer.layer_flags;
    TQ_layerinfo_get_id(&s.layer, &s.layer_id);
  }
  {
    TQ_COLUMN_DEF* described = nullptr;
    status = describe_business_table(connection, s.qualified_table, &s.column_count, &described);
    if (status != 0) {
      report_error(status, "Unable to describe layer");
      return 42;
    }
    // Copied into the state so that the description can be released at once and the list cut down
    // later.
    s.columns.assign(described, described + s.column_count);
    TQ_table_free_descriptions(described);
  }
  // In a create the row id column may become known only now, through the new table's registration.
  if (c.operation == SHP_OP_CREATE && c.rowid_column[0] == '\0') {
    int32_t rowid_type = 0;
    status = TQ_registration_get_info(connection, c.table, c.reginfo);
    if (status == 0) status = TQ_reginfo_get_rowid_column(c.reginfo, c.rowid_column, &rowid_type);
    if (status != 0 && status != -88) {
      nonfatal(format("Error in getting registration info for \"%s\" ", c.table));
      return status;
    }
  }
  const auto find_column = [&](const char* name) {
    return TQS_get_coldefs_id(name, static_cast<int32_t>(s.columns.size()), s.columns.data());
  };
  s.rowid_index = c.rowid_column[0] != '\0' ? find_column(c.rowid_column) : -1;
  s.spatial_index = find_column(c.column);
  if (s.spatial_index < 0) {
    meschrC(c.column, 0);
    nonftlC("Spatial column <%1%> does not exist in business table.", -1);
    return 42;
  }
  if (attributes) {
    unsigned char* bound = nullptr;
    int32_t* index = nullptr;
    int32_t failing = -1;
    // Shared end of both mapping attempts: shows the field at fault if there is one, prints a
    // column specification made from the selected fields, frees both mapping arrays and returns 3.
    auto schema_failure = [&](int32_t field, const char* headline) {
      nonftlC(headline, -1);
      if (field >= 0) {
        nonftlC("Problem processing Shape attribute column:", -1);
        nonftlC("Name         Type       Width    Decimal Places", -1);
        nonftlC("------------ ----       -----    --------------", -1);
        print_attribute_field(&selection.fields[static_cast<std::size_t>(field)]);
      }
      if (char* spec = column_spec_text(field_count, selection.fields.data(), list->names)) {
        nonftlC("Shape attribute to VEK column specification string: ", -1);
        nonfatal(spec);
        meschrC(spec, 0);
        nonftlC("\"Spatial_Col integer, %1%\"", -1);
        std::free(spec);
      }
      std::free(bound);
      std::free(index);
      return 3;
    };
    const auto columns = static_cast<int32_t>(s.columns.size());
    // On success bound holds a flag for each table column and index the column position for each
    // field. Both arrays are released here with free().
    if (map_fields_to_columns(field_count, selection.fields.data(), list->names, columns, s.columns.data(), &bound,
                              &index, &failing) != 1)
      return schema_failure(failing, "Shape file and layer attribute schemas are not compatible.");
    const int32_t others = columns - 1;
    // True when columns are left over that no field fills. With 6 columns, among them the spatial
    // and the row id column, others is 5: 4 fields leave only the row id, 3 fields leave one
    // column more, and 5 fields leave nothing, so the list stays whole.
    if (field_count < others - (s.rowid_index >= 0 ? 1 : 0) || (field_count == others - 1 && s.rowid_index >= 0)) {
      std::vector<TQ_COLUMN_DEF> reduced;
      bool announced = false;
      for (int32_t k = 0; k < columns; ++k) {
        if (bound[k] != 0 || k == s.spatial_index) {
          reduced.push_back(s.columns[static_cast<std::size_t>(k)]);
          continue;
        }
        // The row id column is dropped without a warning; the other dropped columns are named.
        if (k == s.rowid_index) continue;
        if (!announced) {
          warnC("Not inserting values for the following VEK columns.", -1);
          warnC("WARNING: Set to NULL or preset default value.", -1);
          announced = true;
        }
        warn(format("  \"%s\"", s.columns[static_cast<std::size_t>(k)].column_name));
      }
      std::free(bound);
      std::free(index);
      bound = nullptr;
      index = nullptr;
      // Dropping columns shifts the positions, so the spatial and row id positions and the whole
      // mapping are worked out again on the shorter list.
      s.columns = reduced;
      s.spatial_index = find_column(c.column);
      s.rowid_index = c.rowid_column[0] != '\0' ? find_column(c.rowid_column) : -1;
      if (map_fields_to_columns(field_count, selection.fields.data(), list->names,
                                static_cast<int32_t>(s.columns.size()), s.columns.data(), &bound, &index,
                                &failing) != 1)
        return schema_failure(failing, "Shape file and Layer attribute schemas are not compatible.");
    }
    // Entry f now gives the slot that field f is written to in load_rows.
    selection.columns.assign(index, index + field_count);
    std::free(bound);
    std::free(index);
    s.column_count = static_cast<int32_t>(s.columns.size());
    if (TQS_alloc_colnames(s.column_count, 259, &s.column_names) != 0) {
      nonftlC("Unable to allocate memory for column name list.", -1);
      return 5;
    }
    if (const int q = TQS_make_qualified_colnames(connection, nullptr, nullptr, nullptr, s.column_count,
                                                  s.columns.data(), s.column_names);
        q != 0) {
      report_error(q, "\nError in make qualified column name");
      return 42;
    }
    // A column of width 100 gets 4 * 100 + 1 = 401 bytes; one of width 40 would need 161 and gets
    // the minimum of 256, which also has room for the numbers and dates bind_value copies in.
    s.values.resize(static_cast<std::size_t>(s.column_count));
    for (int32_t k = 0; k < s.column_count; ++k)  // room for a text of the column's width in UTF-8
      s.values[static_cast<std::size_t>(k)].assign(
          std::max<std::size_t>(256, 4 * static_cast<std::size_t>(std::max(s.columns[static_cast<std::size_t>(k)].size, 0)) + 1),
          '\0');
    // Indicator 2 marks a value as present and 1 as NULL. load_rows changes the attribute entries
    // for each record.
    s.indicators.assign(static_cast<std::size_t>(s.column_count), 2);
  } else {
    // Without attributes the insert names the spatial column alone, so it sits at position 0
    // whatever its place in the table; the table's other columns get no value from the loader.
    s.column_count = 1;
    if (TQS_alloc_colnames(1, 259, &s.column_names) != 0) {
      nonftlC("Unable to allocate memory for column name list.", -1);
      return 5;
    }
    std::snprintf(s.column_names[0], 259, "%s", c.column);
    s.spatial_index = 0;
    s.values.assign(1, std::vector<char>(256, '\0'));
    s.indicators.assign(1, 2);
  }
  return load_rows(cleanup, input, description, selection, attributes, switched_to_load, no_index_asked, state_id,
                   converted);
}

}  // namespace shp2vek
