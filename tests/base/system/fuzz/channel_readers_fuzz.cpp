// Feeds peer bytes to the native readers. The first byte picks a reader; the rest is what
// the peer sent. Readers must stay inside their room and free what they give up on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "base/system/wire_shared.h"
#include "memory_transport.h"
#include "vek/tqs_shape.h"

namespace {

using vek::fuzz::MemoryTransport;

// Frees what the construct points to but not the construct itself, so it serves both the one on
// the stack in case 5 and the heap one in case 6, whose block the caller frees afterwards.
void free_construct(TQ_SQL_CONSTRUCT& c) {
  std::free(c.tables);
  std::free(c.where_clause);
}

// The low four bits of which choose the reader and bit 0x10 is a flag some cases pass on: 0x1A
// gives 26 % 16 = 10 with the flag set. Out pointers start null, so freeing them is harmless when
// a read hands nothing out.
void read_one(MemoryTransport& t, std::uint8_t which) {
  switch (which % 16) {
    case 0: {
      char text[64];
      t.read_string(text, sizeof text);
      char* dynamic = nullptr;
      t.read_dynamic_string(&dynamic);
      std::free(dynamic);
      break;
    }
    case 1: {
      std::int16_t n = 0, values[16];
      // The limit is in elements here, 16 shorts, while the segment read below is given its room
      // in bytes.
      t.read_short_array(&n, values, 16);
      std::uint8_t segment[256];
      std::int32_t length = 0, last = 0;
      t.read_blob_seg(segment, &length, &last, sizeof segment);
      break;
    }
    case 2: {
      TQ_STATEINFO states[4]{};
      std::int32_t n = 0;
      t.read_states(states, &n, 4);
      // Goes over all four entries rather than the first n, so a lineage is freed even if the read
      // stopped early; the zeroed array makes untouched entries null.
      for (auto& s : states) std::free(s.lineage);
      break;
    }
    case 3: {
      TQ_LOCATORINFO locators[3]{};
      std::int32_t n = 0;
      t.read_locators(locators, &n, 3);
      for (auto& l : locators) std::free(l.property_names), std::free(l.property_values);
      break;
    }
    case 4: {
      std::int16_t n = 0;
      TQ_COLUMN_DEF* defs = nullptr;
      t.read_column_def(&n, &defs, which & 0x10);
      std::free(defs);
      break;
    }
    case 5: {
      TQ_SQL_CONSTRUCT c{};
      t.read_construct(&c, false);
      free_construct(c);
      break;
    }
    case 6: {
      TQ_QUERYINFO q{};
      t.read_query_info(&q);
      std::free(q.columns), std::free(q.by_clause), std::free(q.hints), std::free(q.logfile_name);
      // The construct's members must go before its own block, as they are reached through it.
      if (q.construct != nullptr) free_construct(*q.construct);
      std::free(q.construct);
      break;
    }
    case 7: {
      std::int16_t n = 0;
      TQ_INDEX_DEF* defs = nullptr;
      t.read_index_def(&n, &defs);
      // Each definition owns two arrays, freed before the block that holds their pointers. The
      // null test matters because n alone does not prove a block was handed out.
      for (std::int16_t k = 0; defs != nullptr && k < n; ++k) {
        std::free(defs[k].column_names), std::free(defs[k].ascending);
      }
      std::free(defs);
      break;
    }
    case 8: {
      TQ_RASCONSTRAINT* c = nullptr;
      t.read_rasconstraint(&c);
      if (c != nullptr) std::free(c->band_numbers);
      std::free(c);
      std::int16_t n = 0;
      TQ_INPUT_DESC* descs = nullptr;
      t.read_input_desc(&n, &descs);
      std::free(descs);
      break;
    }
    case 9: {
      FEATURE_STRUCT shape{};
      // Unlike the other cases, the arrays are freed only when the read returned 0.
      if (t.readf(&shape, true) == 0)
        std::free(shape.points), std::free(shape.z), std::free(shape.m);
      POINT room[8];
      FEATURE_STRUCT own{};
      // This second shape borrows eight points on the stack, so alloc_pts must match room and
      // points must never be passed to free.
      own.points = room, own.alloc_pts = 8;
      t.readf(&own, false);
      break;
    }
    case 10: {
      COORDREF refs[2]{};
      TQ_LAYERINFO layers[2]{};
      // Each layer needs its own COORDREF, since both srtext pointers are freed below.
      layers[0].coordref = &refs[0], layers[1].coordref = &refs[1];
      std::int32_t n = 0;
      t.read_layers(layers, &n, 2, which & 0x10);
      std::free(refs[0].srtext), std::free(refs[1].srtext);
      break;
    }
    case 11: {
      TQ_METADATAINFO m[2];
      TQ_REGINFO r[2];
      TQ_LOGINFO l[1];
      std::int32_t n = 0;
      t.read_metadata(m, &n, 2);
      t.read_registrations(r, &n, 2);
      t.read_logfiles(l, &n, 1);
      break;
    }
    case 12: {
      RELEASE r;
      t.read_release(&r, which & 0x10);
      S_INDEX_STATS s;
      t.read_si_stats(&s);
      LAYER_STATS ls;
      t.read_layer_stats(&ls);
      break;
    }
    case 13: {
      TQ_LAYER_LOCKS a[2];
      TQ_TABLE_LOCK b[2];
      TQ_VERSION_LOCK c[2];
      TQ_OBJECTLOCKINFO d[2];
      std::int32_t n = 0;
      t.read_layer_locks(a, &n, 2), t.read_table_locks(b, &n, 2);
      t.read_version_locks(c, &n, 2), t.read_object_locks(d, &n, 2);
      break;
    }
    case 14: {
      COORDREF ref{};
      TQ_SPATIALREFINFO infos[2]{};
      // Both entries share one COORDREF, so its srtext is freed once; freeing per entry would free
      // it twice.
      infos[0].coordref = infos[1].coordref = &ref;
      std::int32_t n = 0;
      t.read_spatialrefs(infos, &n, 2);
      std::free(ref.srtext);
      std::int16_t count = 0;
      TQ_FILTER* filters = nullptr;
      t.read_filters(&count, &filters, which & 0x10);
      vek::ch::free_filter_block(count, filters);
      break;
    }
    default: {
      TQS_COMP_FEATURE f{};
      // The annotation has to exist before the read, so bit 0x10 decides whether the feature
      // arrives with one or with a null anno.
      if (which & 0x10) TQS_anno_create(&f.anno);
      t.read_compressed_feature(&f);
      TQS_comp_feature_free(&f);
      TQ_VERSIONINFO v[2];
      std::int32_t n = 0;
      t.read_versions(v, &n, 2);
      TQ_DATETIME d;
      t.read_date(&d);
      break;
    }
  }
}

}  // namespace

// The selector byte stays the same for up to four rounds over one transport, so each round
// continues where the last stopped reading.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  MemoryTransport t(std::span(data + 1, size - 1));
  // Several reads in a row, as a request handler would, until the peer's bytes run out.
  for (int k = 0; k < 4 && !t.failed(); ++k) read_one(t, data[0]);
  return 0;
}
