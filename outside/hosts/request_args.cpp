// Reading a request's arguments by the request table's letters.
#include "base/system/command_names.h"
#include "outside/hosts/request_args.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "outside/vekgeom/vekgeom.h"
#include "vek/channel_raster.h"
#include "vek/channel_shape.h"
#include "vek/tq_filter.h"
#include "vek/tq_layerinfo.h"
#include "vek/tq_rasinfo.h"
#include "vek/tq_records.h"
#include "vek/tq_wire_records.h"
#include "vek/tqs_shape.h"
#include "vek/tqs_varlong.h"
#include "vek/vek_codes.h"

namespace vek::hosts {
namespace {

// Turns a request's argument letters into typed values read from a channel. read_args walks the
// letters, takes a slot from next_value for each argument and lets read_one or read_list fill it;
// letters without a kept form go to discard_record. The bytes carry no resynchronisation here, so
// every argument has to be consumed in order, even one that is dropped or refused. Memory the
// channel readers allocate is either copied and freed at once or handed to a shared pointer whose
// deleter knows its nested parts. One Args can be reused, and its slots are cleared as they are
// taken again.
#define VEK_REQUEST(code, name, arguments, reply, served) {code, #name, arguments, reply, served},
// Each VEK_REQUEST line of the included table expands to one row, with the name turned into a
// string. request_row uses the code as the index, so the rows must stand in code order, starting
// from 0.
constexpr RequestRow kRows[] = {
#include "outside/hosts/request_table.def"
};
#undef VEK_REQUEST

constexpr int kRowCount = static_cast<int>(sizeof kRows / sizeof kRows[0]);
// Adding a command without a table row, or a row without a command, stops the build. The check
// covers the number of rows, not their order.
static_assert(kRowCount == VEK_COMMAND_COUNT);

// A coordinate reference for a record reader, released with its text.
struct Coordref {
  COORDREF* p = nullptr;
  Coordref() { SgCoordRefCreate(&p); }
  ~Coordref() {
    if (p == nullptr) return;
    // The text is a separate allocation and has to be freed while p can still be read.
    std::free(p->srtext);
    SgCoordRefFree(p);
  }
  // A copy would hold the same pointer, and both destructors would free it.
  Coordref(const Coordref&) = delete;
  Coordref& operator=(const Coordref&) = delete;
};

// Frees only the block itself, so the names must lie in the same allocation as their pointers.
void free_names(char** block) { std::free(block); }

// The description comes from new and its parts from the C allocator, so delete and free must stay
// matched. The construct may be null, and is then skipped.
void free_query(TQ_QUERYINFO* q) {
  free_names(q->columns);
  if (q->construct != nullptr) {
    free_names(q->construct->tables);
    std::free(q->construct->where_clause);
    std::free(q->construct);
  }
  std::free(q->by_clause);
  free_names(q->hints);
  std::free(q->logfile_name);
  delete q;
}

// The records no handler keeps: read and released.
int discard_record(CHANNEL* c, char letter) {
  switch (letter) {
    case 'I': {
      int16_t n = 0;
      TQ_INPUT_DESC* d = nullptr;
      const int rc = CH_read_input_desc(c, &n, &d);
      std::free(d);
      return rc;
    }
    case 'W': {
      Coordref r;
      return r.p == nullptr ? -999 : CH_read_coordref(c, r.p);
    }
    case 'g': {
      // Zeroed so that the three frees below are harmless for arrays the reader did not allocate.
      FEATURE_STRUCT shape{};
      const int rc = CH_readf(c, &shape, 1);
      std::free(shape.points);
      std::free(shape.z);
      std::free(shape.m);
      return rc;
    }
    case 'Y': {
      TQ_RASCONSTRAINT* constraint = nullptr;
      const int rc = CH_read_rasconstraint(c, &constraint);
      if (constraint != nullptr) std::free(constraint->band_numbers);
      std::free(constraint);
      return rc;
    }
    case 'U': {
      LAYER_STATS stats{};
      return CH_read_tq_layer_stats(c, &stats);
    }
    case 'J': {
      S_INDEX_STATS stats{};
      return CH_read_tq_si_stats(c, &stats);
    }
    case 'a': {
      std::vector<int16_t> values(32000);
      int16_t n = 0;
      return CH_read_short_array(c, &n, values.data());
    }
    case 'P': {
      POINT3D p{};
      return CH_read_pt3d(c, &p);
    }
    case 'e': {
      ENVELOPE e{};
      return CH_read_envp(c, &e);
    }
    case 'D': {
      TQ_DATETIME d{};
      return CH_read_date(c, &d);
    }
    case 'E': {
      RELEASE r{};
      return CH_read_release(c, &r);
    }
    default:
      // An unknown letter has an unknown length on the wire, so reading cannot go on past it.
      return -1;
  }
}

int read_list(CHANNEL* c, char letter, Value& v) {
  // Only metadata records travel as a list argument: a count, then the records.
  if (letter != 'M') return -1;
  // The reader fills the records in place, so room for 5000 is made first and cut to the real
  // count afterwards.
  v.metadata.resize(5000);
  int32_t n = 0;
  const int rc = CH_read_metadata_list(c, v.metadata.data(), &n);
  // A failed read or a count outside 1 to 5000 leaves an empty list, and v.l then follows as 0.
  v.metadata.resize(rc == 0 && n > 0 && n <= 5000 ? static_cast<std::size_t>(n) : 0);
  v.l = static_cast<int32_t>(v.metadata.size());
  return rc;
}

// The most ids one list carries: what the transport takes in one array.
int32_t ids_bound(CHANNEL* c) { return CH_is_xdr(c) != 0 ? kXdrIdsAtOnce : kIdsAtOnce; }

// Reads over a list of count ids that is above the bound, keeping the connection in step:
// raw ids on a native channel; on an XDR one the array is one record, which the read of its
// count takes whole.
int skip_ids(CHANNEL* c, int32_t count) {
  if (CH_is_xdr(c) != 0) {
    int32_t inner = 0;
    return CH_read_long(c, &inner);
  }
  // One scratch buffer serves every piece, so memory use does not grow with the count the client
  // sent.
  std::vector<int32_t> scratch(static_cast<std::size_t>(kIdsAtOnce));
  for (int32_t left = count; left > 0;) {
    // For 600000 ids the pieces are 262144, 262144 and 75712.
    const int32_t n = std::min(left, kIdsAtOnce);
    if (const int rc = CH_read_fid_array(c, scratch.data(), n); rc != 0) return rc;
    left -= n;
  }
  return 0;
}

int read_one(CHANNEL* c, char letter, Value& v, Args* args) {
  v.letter = letter;
  switch (letter) {
    case 'l':
      return CH_read_long(c, &v.l);
    case 'u': {
      uint32_t u = 0;
      const int rc = CH_read_ulong(c, &u);
      // Keeps the 32 bits as they are: 4294967295 is stored as -1, and a handler gets the unsigned
      // value back by casting.
      v.l = static_cast<int32_t>(u);
      return rc;
    }
    case 'h': {
      int16_t h = 0;
      const int rc = CH_read_short(c, &h);
      v.l = h;
      return rc;
    }
    case 'f': {
      float f = 0;
      const int rc = CH_read_float(c, &f);
      v.d = f;
      return rc;
    }
    case 'd':
      return CH_read_lfloat(c, &v.d);
    case 's': {
      std::vector<char> buffer(4097);
      const int rc = CH_read_string(c, buffer.data());
      if (rc == 0) v.s = buffer.data();
      return rc;
    }
    case 't': {
      char* text = nullptr;
      const int rc = CH_read_dynamic_string(c, &text);
      if (text != nullptr) v.s = text;
      std::free(text);
      return rc;
    }
    case 'n': {
      int16_t n = 0;
      if (const int rc = CH_read_short(c, &n); rc != 0) return rc;
      if (n < 0) return -1;
      v.l = n;
      for (int16_t k = 0; k < n; ++k) {
        char* text = nullptr;
        const int rc = CH_read_dynamic_string(c, &text);
        // Stored and freed before the result is checked, so a failed read does not leak its text.
        // A null text becomes an empty name, which keeps the later names at their positions.
        v.names.emplace_back(text != nullptr ? text : "");
        std::free(text);
        if (rc != 0) return rc;
      }
      return 0;
    }
    case 'T': {
      if (const int rc = CH_read_long(c, &v.l); rc != 0) return rc;
      // The bound is tested before any string is read, so an absurd count ends the request at
      // once.
      if (v.l < 0 || v.l > 10000) return -1;
      std::vector<char> buffer(4097);
      for (int32_t k = 0; k < v.l; ++k) {
        if (const int rc = CH_read_string(c, buffer.data()); rc != 0) return rc;
        v.names.emplace_back(buffer.data());
      }
      return 0;
    }
    case 'i': {
      if (const int rc = CH_read_long(c, &v.l); rc != 0) return rc;
      if (v.l < 0) return -1;
      // A list above what one array carries is read over and refused.
      if (v.l > ids_bound(c)) {
        // The count is saved because v.l is set to 0, which makes the refused list look empty. The
        // first refusal is kept, and the result of skipping is returned so that the remaining
        // arguments are still read. With 40000 ids, an XDR channel refuses (bound 32000) while a
        // native one accepts (bound 262144).
        const int32_t count = v.l;
        v.l = 0;
        if (args->refused == 0) args->refused = TQ_INVALID_ARGUMENT;
        return skip_ids(c, count);
      }
      v.ids.resize(static_cast<std::size_t>(v.l));
      return v.l == 0 ? 0 : CH_read_fid_array(c, v.ids.data(), v.l);
    }
    case 'b': {
      if (const int rc = CH_read_long(c, &v.l); rc != 0) return rc;
      // Unlike an overlong id list, a block above 64 MiB is not read over: the error ends the
      // reading of the request.
      if (v.l < 0 || v.l > kLargestBlock) return -1;
      return read_block_growing(c, v.l, &v.bytes);
    }
    case 'c': {
      int16_t n = 0;
      TQ_COLUMN_DEF* defs = nullptr;
      const int rc = CH_read_column_def(c, &n, &defs);
      // The definitions are copied into the value, so the reader's array can be freed whether or
      // not the read succeeded.
      if (rc == 0 && defs != nullptr) v.columns.assign(defs, defs + n);
      std::free(defs);
      return rc;
    }
    case 'R':
      // next_value leaves plain records alone, so this clears what an earlier request stored here.
      v.registration = TQ_REGINFO{};
      return CH_read_registration(c, &v.registration);
    case 'G':
      v.logfile = TQ_LOGINFO{};
      return CH_read_logfile(c, &v.logfile);
    case 'q': {
      auto* construct = static_cast<TQ_SQL_CONSTRUCT*>(std::calloc(1, sizeof(TQ_SQL_CONSTRUCT)));
      if (construct == nullptr) return -999;
      v.query = std::shared_ptr<TQ_QUERYINFO>(new TQ_QUERYINFO{}, free_query);
      // Attached before the read, so free_query releases the construct and whatever it has
      // received even if the read fails.
      v.query->construct = construct;
      return CH_read_construct(c, construct);
    }
    case 'Q':
      v.query = std::shared_ptr<TQ_QUERYINFO>(new TQ_QUERYINFO{}, free_query);
      return CH_read_query_info(c, v.query.get());
    case 'F': {
      int16_t n = 0;
      TQ_FILTER* f = nullptr;
      const int rc = CH_read_filter_array(c, &n, &f);
      v.l = f != nullptr ? n : 0;
      // The reader allocates each shape with its coordinate reference; a compiled relation
      // lives inside the array's own block.
      v.filters = std::shared_ptr<TQ_FILTER>(f, [n](TQ_FILTER* p) {
        if (p == nullptr) return;
        for (int16_t k = 0; k < n; ++k) {
          TQS_COMP_FEATURE* shape = p[k].shape;
          if (shape == nullptr) continue;
          if (COORDREF* ref = shape->shape.coordref; ref != nullptr) {
            std::free(ref->srtext);
            SgCoordRefFree(ref);
            // Cleared so that the feature's own release below does not meet a reference already
            // freed.
            shape->shape.coordref = nullptr;
          }
          TQS_comp_feature_free(shape);
          std::free(shape);
        }
        std::free(p);
      });
      return rc;
    }
    case 'L': {
      COORDREF* ref = nullptr;
      if (SgCoordRefCreate(&ref) != 0 || ref == nullptr) return -999;
      v.layer = std::shared_ptr<TQ_LAYERINFO>(new TQ_LAYERINFO{}, [](TQ_LAYERINFO* p) {
        if (p->coordref != nullptr) {
          std::free(p->coordref->srtext);
          SgCoordRefFree(p->coordref);
        }
        delete p;
      });
      // From here the layer's deleter owns the reference, so a failed read needs no cleanup of its
      // own.
      v.layer->coordref = ref;
      return CH_read_layer(c, v.layer.get());
    }
    case 'S': {
      v.state = TQ_STATEINFO{};
      const int rc = CH_read_state(c, &v.state);
      if (v.state.lineage != nullptr) {
        int32_t length = 0;
        const unsigned char* after = TQS_decode_varLONG(v.state.lineage, &length);
        // The copy takes the length prefix as well as the data: a 2-byte prefix announcing 300
        // bytes gives 302. A length of zero or less keeps the prefix alone.
        const std::ptrdiff_t bytes = (after - v.state.lineage) + (length > 0 ? length : 0);
        v.bytes.assign(v.state.lineage, v.state.lineage + bytes);
        std::free(v.state.lineage);
        v.state.lineage = nullptr;
      }
      return rc;
    }
    case 'V':
      v.version = TQ_VERSIONINFO{};
      return CH_read_version(c, &v.version);
    case 'K':
      v.locator = std::shared_ptr<TQ_LOCATORINFO>(new TQ_LOCATORINFO{}, [](TQ_LOCATORINFO* p) {
        std::free(p->property_names);
        std::free(p->property_values);
        delete p;
      });
      return CH_read_locator(c, v.locator.get());
    case 'X': {
      COORDREF* ref = nullptr;
      if (SgCoordRefCreate(&ref) != 0 || ref == nullptr) return -999;
      v.spatialref = std::shared_ptr<TQ_SPATIALREFINFO>(new TQ_SPATIALREFINFO{},
                                                         [](TQ_SPATIALREFINFO* p) {
        if (p->coordref != nullptr) {
          std::free(p->coordref->srtext);
          SgCoordRefFree(p->coordref);
        }
        delete p;
      });
      v.spatialref->coordref = ref;
      return CH_read_spatialref(c, v.spatialref.get());
    }
    case 'N': {
      int16_t n = 0;
      TQ_INDEX_DEF* d = nullptr;
      const int rc = CH_read_index_def(c, &n, &d);
      v.l = d != nullptr ? n : 0;
      // As with filters, the deleter frees the nested blocks of each definition before the array
      // that points to them.
      v.indexes = std::shared_ptr<TQ_INDEX_DEF>(d, [n](TQ_INDEX_DEF* p) {
        if (p == nullptr) return;
        for (int16_t k = 0; k < n; ++k) {
          free_names(p[k].column_names);
          std::free(p[k].ascending);
        }
        std::free(p);
      });
      return rc;
    }
    case 'M':
      v.metadata.resize(1);
      return CH_read_metadata(c, v.metadata.data());
    case 'O':
      v.object_lock = TQ_OBJECTLOCKINFO{};
      return CH_read_object_lock(c, &v.object_lock);
    case 'C': {
      // Unlike L and X, no coordinate reference is made here; the deleter frees one only if the
      // record holds it by then.
      v.raster_column = std::shared_ptr<TQ_RASCOLINFO>(new TQ_RASCOLINFO{}, [](TQ_RASCOLINFO* column) {
        if (column->coordref != nullptr) {
          std::free(column->coordref->srtext);
          SgCoordRefFree(column->coordref);
        }
        delete column;
      });
      return CH_read_rastercolumn(c, v.raster_column.get());
    }
    case 'Y': {
      TQ_RASCONSTRAINT* constraint = nullptr;
      const int rc = CH_read_rasconstraint(c, &constraint);
      v.constraint = std::shared_ptr<TQ_RASCONSTRAINT>(constraint, [](TQ_RASCONSTRAINT* p) {
        if (p == nullptr) return;
        std::free(p->band_numbers);
        std::free(p);
      });
      return rc;
    }
    case 'B':
      return CH_read_rasterband(c, &v.raster_band);
    case 'Z':
      return CH_read_raster(c, &v.raster);
    case 'e': {
      // Kept as four ids: minimum x and y, maximum x and y (system units).
      ENVELOPE e{};
      const int rc = CH_read_envp(c, &e);
      v.ids = {e.minx, e.miny, e.maxx, e.maxy};
      return rc;
    }
    case 'w':
    case 'x':
    case 'r':
      // The value still takes its position, so the arguments after it keep their index for the
      // handler.
      return 0;
    default:
      return discard_record(c, letter);
  }
}

}  // namespace

const RequestRow* request_row(int32_t code) {
  // Negative codes and codes past the table give null, so callers must test the result before
  // using the row.
  return code >= 0 && code < kRowCount ? &kRows[code] : nullptr;
}

int request_count() { return kRowCount; }

// The next value of the request: a fresh one, or one of an earlier request without what that
// request left in it (its records are zeroed by the reader of their letter).
Value& next_value(Args* args) {
  if (args->count == args->values.size()) {
    ++args->count;
    // Growing the vector can move earlier values, so a reference from a previous call must not be
    // used after this one.
    return args->values.emplace_back();
  }
  // Clearing keeps the vectors' and strings' capacity for the next request, while the resets drop
  // this slot's share of the records. A handler that needs a record longer must hold its own
  // shared pointer.
  Value& v = args->values[args->count++];
  v.letter = 0;
  v.l = 0;
  v.d = 0;
  v.s.clear();
  v.names.clear();
  v.ids.clear();
  v.bytes.clear();
  v.columns.clear();
  v.layer.reset();
  v.query.reset();
  v.filters.reset();
  v.spatialref.reset();
  v.metadata.clear();
  v.indexes.reset();
  v.locator.reset();
  v.constraint.reset();
  return v;
}

int read_block_growing(CHANNEL* channel, int32_t n, std::vector<uint8_t>* bytes) {
  bytes->clear();
  if (n < 0) return -1;
  // An XDR block is one record, read whole.
  if (CH_is_xdr(channel) != 0) {
    bytes->resize(static_cast<std::size_t>(n));
    return n == 0 ? 0 : CH_read_block(channel, bytes->data(), n);
  }
  constexpr int32_t kPiece = 64 << 10;
  for (int32_t done = 0; done < n;) {
    const int32_t piece = std::min(kPiece, n - done);
    // Room is added only after the previous piece has arrived: a block of 150000 bytes grows to
    // 65536, 131072 and 150000. Resizing can move the storage, so the write address is worked out
    // afresh each time.
    bytes->resize(static_cast<std::size_t>(done + piece));
    if (const int rc = CH_read_block(channel, bytes->data() + done, piece); rc != 0) return rc;
    done += piece;
  }
  return 0;
}

int read_args(CHANNEL* channel, const char* letters, Args* args) {
  // Only the count is reset; the old values stay in the vector for next_value to reuse.
  args->count = 0;
  args->refused = 0;
  for (const char* p = letters; *p != '\0'; ++p) {
    Value& v = next_value(args);
    if (*p == '*') {
      v.letter = '*';
      if (p[1] == '\0') return -1;
      // Steps p onto the letter after the star, so the pair makes one value: "l*Ms" yields three,
      // namely a number, a metadata list and a string.
      if (const int rc = read_list(channel, *++p, v); rc != 0) return rc;
      continue;
    }
    if (const int rc = read_one(channel, *p, v, args); rc != 0) return rc;
  }
  // A refused list also ends here with 0, so the caller has to check args->refused before running
  // the handler.
  return 0;
}

}  // namespace vek::hosts
