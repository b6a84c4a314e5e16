// The XDR decoders of the composite values over any bytes: the first byte picks the value
// (and, with bit 0x10, the older form), the rest is the wire. Whatever a decoder made is
// released afterwards, and a decoded value encodes again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

#include "base/system/wire_shared.h"
#include "base/system/xdr_values.h"
#include "vek/tqs_anno.h"

namespace {

using namespace vek::xdr;

// Decodes the wire and, if that gives 0, encodes the value again. Both callbacks work on variables
// captured from the caller, which keeps ownership and must release them after run returns, also
// when decoding stopped halfway.
void run(const std::uint8_t* data, std::size_t size, const std::function<int(XDR*)>& decode,
         const std::function<bool_t(XDR*)>& encode) {
  XDR x;
  xdrmem_create(&x, reinterpret_cast<char*>(const_cast<std::uint8_t*>(data)),
                static_cast<u_int>(size), XDR_DECODE);
  const int rc = decode(&x);
  xdr_destroy(&x);
  if (rc != 0) return;
  // The encoded form may be longer than the input: 100 bytes of wire get 4496 bytes of room. The
  // encoder's result is ignored, since XDR memory streams refuse to write past their end.
  std::vector<char> out(size * 4 + 4096);
  XDR e;
  xdrmem_create(&e, out.data(), static_cast<u_int>(out.size()), XDR_ENCODE);
  encode(&e);
  xdr_destroy(&e);
}

// Frees the members but not the struct itself, because one caller holds it on the stack and the
// other on the heap.
void free_construct(TQ_SQL_CONSTRUCT* c) {
  if (c == nullptr) return;
  std::free(c->tables), std::free(c->where_clause);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t pick = data[0];
  // The bit is independent of the choice by remainder: 2 and 22 both pick the construct, but only
  // 22 (0x16) asks for the older form.
  const bool older = (pick & 0x10) != 0;
  ++data, --size;
  switch (pick % 10) {
    case 0: {
      TQ_STATEINFO v[3]{};
      std::int32_t n = 0;
      run(data, size, [&](XDR* x) { return get_states(x, v, &n, 3); },
          [&](XDR* x) { return put_states(x, v, n); });
      // All three entries are released, not just n: the array starts zeroed, so entries the
      // decoder never reached hold null.
      for (auto& s : v) std::free(s.lineage);
      break;
    }
    case 1: {
      TQ_LOCATORINFO v[3]{};
      std::int32_t n = 0;
      run(data, size, [&](XDR* x) { return get_locators(x, v, &n, 3); },
          [&](XDR* x) { return put_locators(x, v, n); });
      for (auto& l : v) std::free(l.property_names), std::free(l.property_values);
      break;
    }
    case 2: {
      TQ_SQL_CONSTRUCT c{};
      run(data, size, [&](XDR* x) { return get_construct(x, &c, older); },
          [&](XDR* x) { return put_construct(x, &c, older); });
      free_construct(&c);
      break;
    }
    case 3: {
      std::int16_t n = 0;
      TQ_COLUMN_DEF* d = nullptr;
      run(data, size, [&](XDR* x) { return get_column_defs(x, &n, &d, older); },
          [&](XDR* x) { return put_column_defs(x, n, d, older); });
      std::free(d);
      std::int16_t m = 0;
      TQ_INPUT_DESC* in = nullptr;
      // The same bytes are read a second time from the start, now as input descriptors.
      run(data, size, [&](XDR* x) { return get_input_descs(x, &m, &in); },
          [&](XDR* x) { return put_input_descs(x, m, in); });
      std::free(in);
      break;
    }
    case 4: {
      std::int16_t n = 0;
      TQ_INDEX_DEF* d = nullptr;
      run(data, size, [&](XDR* x) { return get_index_defs(x, &n, &d); },
          [&](XDR* x) { return put_index_defs(x, n, d); });
      // The column arrays belong to each definition, so they go before the array that holds them.
      // The null test covers a count that was set without an array.
      for (std::int16_t k = 0; d != nullptr && k < n; ++k) {
        std::free(d[k].column_names), std::free(d[k].ascending);
      }
      std::free(d);
      break;
    }
    case 5: {
      TQ_QUERYINFO q{};
      run(data, size, [&](XDR* x) { return get_query_info(x, &q); },
          [&](XDR* x) { return put_query_info(x, &q); });
      std::free(q.columns), std::free(q.by_clause), std::free(q.hints), std::free(q.logfile_name);
      // The construct's members must go before the struct that points to them.
      free_construct(q.construct);
      std::free(q.construct);
      break;
    }
    case 6: {
      // The shape is decoded twice: first into arrays the decoder makes, which are freed here,
      // then into a caller's array with room for 8 points. That one is on the stack, so nothing is
      // freed after the second pass.
      FEATURE_STRUCT shape{};
      run(data, size, [&](XDR* x) { return get_shape(x, &shape, true); },
          [&](XDR* x) { return put_shape(x, &shape); });
      std::free(shape.points), std::free(shape.z), std::free(shape.m);
      POINT room[8];
      FEATURE_STRUCT own{};
      own.points = room, own.alloc_pts = 8;
      run(data, size, [&](XDR* x) { return get_shape(x, &own, false); },
          [&](XDR* x) { return put_shape(x, &own); });
      break;
    }
    case 7: {
      TQS_COMP_FEATURE f{};
      // For this value the bit does not mean an older form; it decides whether the feature has an
      // annotation before decoding.
      if (older) TQS_anno_create(&f.anno);
      run(data, size, [&](XDR* x) { return get_compressed_feature(x, &f); },
          [&](XDR* x) { return put_compressed_feature(x, &f); });
      TQS_comp_feature_free(&f);
      break;
    }
    case 8: {
      std::int16_t n = 0;
      TQ_FILTER* f = nullptr;
      run(data, size, [&](XDR* x) { return get_filters(x, &n, &f, older, false); },
          [&](XDR* x) { return put_filters(x, n, f, older, false); });
      vek::ch::free_filter_block(n, f);
      break;
    }
    default: {
      XDR_ID_TEXT t{};
      // One routine serves both directions, following the stream's operation. It returns true on
      // success, so the decoding side is turned into the 0 or -1 that run expects.
      run(data, size, [&](XDR* x) { return id_text_form(x, &t) ? 0 : -1; },
          [&](XDR* x) { return id_text_form(x, &t); });
      XDR_NAME_BLOCK b{};
      run(data, size, [&](XDR* x) { return name_block_form(x, &b) ? 0 : -1; },
          [&](XDR* x) { return name_block_form(x, &b); });
      break;
    }
  }
  return 0;
}
