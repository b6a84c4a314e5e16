// XDR forms of the composite values of the XDR transport. Fields move strictly in wire order;
// every 32-bit long is an XDR int. Fixed fields and slots take at most their width minus one
// characters, and every count is checked against its bound before anything is allocated.
#include "base/system/xdr_values.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/system/string_block.h"
#include "base/system/transport.h"
#include "base/system/wire_shared.h"
#include "base/system/xdr_internal.h"
#include "vek/tqs_validate.h"
#include "vek/vek_codes.h"
#include "vek/xdr_records.h"

namespace vek::xdr {

namespace {

using vek::ch::kAllocatedTextRoom;
using vek::ch::kReaderOutOfMemory;

// Widths of the receiving slots and the string bounds of the wire.
constexpr u_int kConstructNameOut = 194;  // a writer's bound
constexpr u_int kConstructNameIn = 161;   // a reader's bound, into 194-byte slots
// For the query lists the slot is the room given to each received string, and the bound is the
// limit handed to the string routine. They are separate arguments, so changing one does not change
// the other.
constexpr std::int32_t kQueryColumnSlot = 259;
constexpr u_int kQueryColumnBound = 260;
constexpr std::int32_t kQueryTableSlot = 227;
constexpr u_int kQueryTableBound = 227;
constexpr std::int32_t kQueryHintSlot = 1024;
constexpr u_int kQueryHintBound = 1025;
constexpr std::int32_t kIndexColumnSlot = 33;
constexpr std::int32_t kLocatorNameSlot = 33;
constexpr std::int32_t kLocatorValueSlot = 256;
// Stands in for the row id type of columns from older peers, whose records do not carry that
// field.
constexpr std::int16_t kRowIdNone = TQ_ROWID_NONE;

// Overload for const records, for encoding alone: the XDR routines take a mutable pointer for both
// directions, hence the cast, and a decode through it would write into a const object. The width
// comes from the array type, so it follows the struct.
template <std::size_t W>
bool_t field(XDR* x, const char (&f)[W], u_int bound) {
  return fixed_string(x, const_cast<char*>(f), W, bound);
}
// Serves both directions: writers pass fields of a local copy through it, and readers let it fill
// the receiving record.
template <std::size_t W>
bool_t field(XDR* x, char (&f)[W], u_int bound) {
  return fixed_string(x, f, W, bound);
}

// The string routine wants the address of a pointer, so it gets a local one and the caller's
// pointer cannot be changed. For encoding.
bool_t text_out(XDR* x, const char* text, u_int bound) {
  char* p = const_cast<char*>(text);
  return text_string(x, &p, bound);
}

// These three take the value by copy because the XDR primitives need an address. That lets writers
// pass const fields and computed values; on a decoding handle the value read would be lost with
// the copy.
bool_t long_out(XDR* x, std::int32_t v) { return put_long(x, &v); }
bool_t short_out(XDR* x, std::int16_t v) { return xdr_short(x, &v); }
bool_t int_out(XDR* x, int v) { return xdr_int(x, &v); }

// Both ends are inclusive, so 0 and max itself pass. A negative count is refused before the cast
// to unsigned.
bool_t count_fits(std::int32_t n, u_int max) { return n >= 0 && static_cast<u_int>(n) <= max; }

// n characters, as opaque bytes or (older peers) one 4-byte int each.
bool_t chars(XDR* x, char* p, std::int32_t n, bool as_ints) {
  // Opaque bytes are padded to a multiple of four, so 5 characters take 8 bytes here and 20 as
  // ints. Nothing on the wire tells the forms apart, so both ends must agree on as_ints
  // beforehand.
  if (!as_ints) return xdr_opaque(x, p, static_cast<u_int>(n));
  return xdr_vector(x, p, static_cast<u_int>(n), sizeof(char),
                    reinterpret_cast<xdrproc_t>(xdr_const_char));
}

// A text with its terminator behind its length: 0 for a null text.
bool_t put_counted(XDR* x, const char* text, bool as_ints = false) {
  // Counting the terminator keeps null and empty apart: null gives 0, "" gives 1 and "abc" gives
  // 4.
  const std::size_t n = text == nullptr ? 0 : std::strlen(text) + 1;
  // Checked while still a size_t, so the narrowing to 32 bits below cannot wrap a very long text
  // into a small length.
  if (n > static_cast<std::size_t>(kAllocatedTextRoom)) return FALSE;
  const auto length = static_cast<std::int32_t>(n);
  if (!long_out(x, length)) return FALSE;
  return length == 0 || chars(x, const_cast<char*>(text), length, as_ints);
}

// Reads a counted text into a new allocation (null for length 0); oom for a failed one. A
// text whose last byte is not a terminator is cut there.
int get_counted(XDR* x, char** out, int oom, bool as_ints = false) {
  *out = nullptr;
  std::int32_t length = 0;
  if (!put_long(x, &length)) return -1;
  // The length comes from the peer, so it is bounded before it sizes the allocation. This also
  // keeps length - 1 below inside the buffer, once 0 has returned.
  if (length < 0 || length > kAllocatedTextRoom) return -1;
  if (length == 0) return 0;
  auto* text = static_cast<char*>(std::malloc(static_cast<std::size_t>(length)));
  if (text == nullptr) return oom;
  // On a short read the buffer is freed here and *out is still null, so the caller has nothing to
  // release.
  if (!chars(x, text, length, as_ints)) {
    std::free(text);
    return -1;
  }
  text[length - 1] = '\0';
  *out = text;
  return 0;
}

// The count of a list into the caller's array: within the bound and the room, and an array
// to take it.
bool_t list_count(XDR* x, std::int32_t* count, std::int32_t room, const void* array) {
  // The count is stored before it is checked, so a caller must not use it after FALSE. With room
  // for 10 records a count of 11 fails even though the wire bound allows it; a null array passes
  // for an empty list alone.
  if (!put_long(x, count)) return FALSE;
  return count_fits(*count, kRecordListMax) && *count <= room && (*count == 0 || array != nullptr);
}

// Where a value's next part goes into a record of its own.
bool_t boundary(XDR* x, bool framed) {
  // A memory handle has no record layer, and the xdrrec calls may be used on a record stream
  // alone. Where there are records, the writer closes the current one without flushing and the
  // reader moves on to the next, so both sides must call this at the same points of a value.
  if (!framed) return TRUE;
  return x->x_op == XDR_ENCODE ? xdrrec_endofrecord(x, FALSE) : xdrrec_skiprecord(x);
}

}  // namespace

// States.

bool_t put_states(XDR* x, const TQ_STATEINFO* v, std::int32_t n) {
  // Checked before the count goes out, so a bad list is refused with nothing of it written.
  if (!count_fits(n, kRecordListMax) || (n > 0 && v == nullptr)) return FALSE;
  if (!long_out(x, n)) return FALSE;
  for (std::int32_t k = 0; k < n; ++k) {
    // The XDR routine takes a mutable record for both directions; the copy leaves the caller's
    // const array untouched.
    TQ_STATEINFO copy = v[k];
    if (!xdr_STATE(x, &copy)) return FALSE;
  }
  // Lineages follow in a second pass, after all the records: two states travel as count, record 0,
  // record 1, size 0, bytes 0, size 1, bytes 1. get_states reads in the same two passes.
  for (std::int32_t k = 0; k < n; ++k) {
    const std::int32_t length = v[k].lineage == nullptr ? 0 : vek::ch::lineage_bytes(v[k].lineage);
    // A lineage whose size comes out as 0 is refused, since a size of 0 tells the reader that the
    // state has no lineage.
    if (v[k].lineage != nullptr && length == 0) return FALSE;
    if (!long_out(x, length)) return FALSE;
    if (length > 0 &&
        !xdr_opaque(x, reinterpret_cast<char*>(v[k].lineage), static_cast<u_int>(length))) {
      return FALSE;
    }
  }
  return TRUE;
}

int get_states(XDR* x, TQ_STATEINFO* v, std::int32_t* n, std::int32_t room) {
  std::int32_t count = 0;
  if (!list_count(x, &count, room, v)) return -1;
  for (std::int32_t k = 0; k < count; ++k) {
    if (!xdr_STATE(x, &v[k])) return -1;
  }
  // Clears every pointer before the first lineage is allocated, so that fail can free all count
  // entries, including those not reached yet. The loop above allocates nothing and therefore
  // returns directly.
  for (std::int32_t k = 0; k < count; ++k) v[k].lineage = nullptr;
  const auto fail = [&](int rc) {
    for (std::int32_t k = 0; k < count; ++k) {
      std::free(v[k].lineage);
      v[k].lineage = nullptr;
    }
    return rc;
  };
  for (std::int32_t k = 0; k < count; ++k) {
    std::int32_t length = 0;
    if (!put_long(x, &length)) return fail(-1);
    // A size of 0 or less means no lineage: no bytes are read and the pointer stays null.
    if (length <= 0) continue;
    if (length > kAllocatedTextRoom) return fail(-1);
    auto* lineage = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(length)));
    if (lineage == nullptr) return fail(kReaderOutOfMemory);
    // Stored before the bytes are read, so that fail also frees this one when the read or the
    // check below it goes wrong.
    v[k].lineage = lineage;
    if (!xdr_opaque(x, reinterpret_cast<char*>(lineage), static_cast<u_int>(length)) ||
        !vek::ch::lineage_fits(lineage, length)) {
      return fail(-1);
    }
  }
  // The caller's count is set on success alone and may be left out by passing null.
  if (n != nullptr) *n = count;
  return 0;
}

// Locators.

bool_t put_locators(XDR* x, const TQ_LOCATORINFO* v, std::int32_t n) {
  if (!count_fits(n, kRecordListMax) || (n > 0 && v == nullptr)) return FALSE;
  if (!long_out(x, n)) return FALSE;
  for (std::int32_t k = 0; k < n; ++k) {
    const TQ_LOCATORINFO& l = v[k];
    // A negative property count is sent as it stands but is followed by no properties; the reader
    // likewise takes 0 or less as none.
    const std::int32_t pc = std::max(l.property_count, 0);
    if (pc > 0 && (l.property_names == nullptr || l.property_values == nullptr)) return FALSE;
    if (!long_out(x, l.locator_id) || !field(x, l.name, 32) || !field(x, l.owner, 32) ||
        !field(x, l.category, 32) || !long_out(x, l.type) || !field(x, l.description, 64) ||
        !long_out(x, l.property_count)) {
      return FALSE;
    }
    // Names and values alternate on the wire: name 0, value 0, name 1, value 1. That is why both
    // arrays are required above.
    for (std::int32_t p = 0; p < pc; ++p) {
      if (!text_out(x, l.property_names[p], kLocatorNameSlot) ||
          !text_out(x, l.property_values[p], kLocatorValueSlot)) {
        return FALSE;
      }
    }
  }
  return TRUE;
}

int get_locators(XDR* x, TQ_LOCATORINFO* v, std::int32_t* n, std::int32_t room) {
  std::int32_t count = 0;
  if (!list_count(x, &count, room, v)) return -1;
  std::int32_t done = 0;  // locators whose property pointers this call set
  // Covers just the first done records. The later ones still hold whatever pointers the caller
  // left in them, which are not this call's to free.
  const auto fail = [&](int rc) {
    for (std::int32_t k = 0; k < done; ++k) {
      std::free(v[k].property_names);
      std::free(v[k].property_values);
      v[k].property_names = v[k].property_values = nullptr;
    }
    return rc;
  };
  for (std::int32_t k = 0; k < count; ++k) {
    TQ_LOCATORINFO& l = v[k];
    // The pointers are cleared before done takes in this record; in the other order a failure
    // could free a stale pointer of the caller.
    l.property_names = l.property_values = nullptr;
    done = k + 1;
    if (!put_long(x, &l.locator_id) || !field(x, l.name, 32) || !field(x, l.owner, 32) ||
        !field(x, l.category, 32) || !put_long(x, &l.type) || !field(x, l.description, 64) ||
        !put_long(x, &l.property_count)) {
      return fail(-1);
    }
    if (l.property_count <= 0) continue;
    if (!count_fits(l.property_count, kRecordListMax)) return fail(-1);
    // Both blocks are requested before either is tested; if one fails, fail frees the other, and
    // freeing the null one does nothing.
    l.property_names = vek::ch::alloc_string_block(l.property_count, kLocatorNameSlot);
    l.property_values = vek::ch::alloc_string_block(l.property_count, kLocatorValueSlot);
    if (l.property_names == nullptr || l.property_values == nullptr) {
      return fail(kReaderOutOfMemory);
    }
    for (std::int32_t p = 0; p < l.property_count; ++p) {
      if (!fixed_string(x, l.property_names[p], kLocatorNameSlot, kLocatorNameSlot) ||
          !fixed_string(x, l.property_values[p], kLocatorValueSlot, kLocatorValueSlot)) {
        return fail(-1);
      }
    }
  }
  if (n != nullptr) *n = count;
  return 0;
}

// SQL constructs.

bool_t put_construct(XDR* x, const TQ_SQL_CONSTRUCT* v, bool older) {
  // A null construct goes out as a table count of 0 and a clause length of 0, which the reader
  // cannot tell from an empty construct.
  const std::int32_t count = v == nullptr ? 0 : v->num_tables;
  if (!count_fits(count, kRecordListMax) || (count > 0 && v->tables == nullptr)) return FALSE;
  if (!long_out(x, count)) return FALSE;
  for (std::int32_t k = 0; k < count; ++k) {
    if (!text_out(x, v->tables[k], kConstructNameOut)) return FALSE;
  }
  // The older form changes the clause alone, whose characters then go as ints; the table names are
  // sent alike to all peers.
  return put_counted(x, v == nullptr ? nullptr : v->where_clause, older);
}

int get_construct(XDR* x, TQ_SQL_CONSTRUCT* v, bool older) {
  if (v == nullptr) return -1;
  // Reset before the first read, so after a failure the record holds nothing but what this call
  // allocated. Those parts are not freed here and stay with the caller.
  v->num_tables = 0;
  v->tables = nullptr;
  v->where_clause = nullptr;
  std::int32_t count = 0;
  if (!put_long(x, &count)) return -1;
  if (!count_fits(count, kRecordListMax)) return -1;
  if (count > 0) {
    v->tables = vek::ch::alloc_string_block(count, vek::ch::kConstructNameRoom);
    if (v->tables == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
    // Set before the names are read, so that the count matches the allocated block even if a name
    // fails.
    v->num_tables = count;
    for (std::int32_t k = 0; k < count; ++k) {
      if (!fixed_string(x, v->tables[k], vek::ch::kConstructNameRoom, kConstructNameIn)) {
        return -1;
      }
    }
  }
  return get_counted(x, &v->where_clause, TQ_SERVER_OUT_OF_MEMORY, older);
}

// Column definitions, input descriptions, index definitions.

bool_t put_column_defs(XDR* x, std::int16_t n, const TQ_COLUMN_DEF* v, bool older) {
  // This check and the loop treat a negative n as empty: the count is sent unchanged and no entry
  // follows. The input and index writers below do the same.
  if (n > 0 && v == nullptr) return FALSE;
  if (!short_out(x, n)) return FALSE;
  for (std::int16_t k = 0; k < n; ++k) {
    TQ_COLUMN_DEF d = v[k];
    // An older peer gets the whole 32-character field, one int per character, or 128 bytes
    // whatever the name's length; other peers get a bounded string.
    const bool_t name =
        older ? xdr_vector(x, d.column_name, 32, sizeof(char),
                           reinterpret_cast<xdrproc_t>(xdr_const_char))
              : field(x, d.column_name, 32);
    if (!name || !put_long(x, &d.column_type) || !put_long(x, &d.size) ||
        !xdr_short(x, &d.decimal_digits) || !xdr_int(x, &d.nulls_allowed)) {
      return FALSE;
    }
    // Sent to newer peers alone. The reader must skip it under the same flag, or every following
    // column would be read out of step.
    if (!older && !xdr_short(x, &d.row_id_type)) return FALSE;
  }
  return TRUE;
}

int get_column_defs(XDR* x, std::int16_t* n, TQ_COLUMN_DEF** v, bool older) {
  if (n == nullptr || v == nullptr) return -1;
  *v = nullptr;
  if (!xdr_short(x, n)) return -1;
  if (*n <= 0) return 0;
  // Zeroed memory matters because the array reaches the caller before it is filled: when a column
  // fails, *n and *v stay set, the unread entries are zero, and the caller has the array to free.
  auto* defs = static_cast<TQ_COLUMN_DEF*>(
      std::calloc(static_cast<std::size_t>(*n), sizeof(TQ_COLUMN_DEF)));
  if (defs == nullptr) return kReaderOutOfMemory;
  *v = defs;
  for (std::int16_t k = 0; k < *n; ++k) {
    TQ_COLUMN_DEF& d = defs[k];
    if (older) {
      if (!xdr_vector(x, d.column_name, 32, sizeof(char),
                      reinterpret_cast<xdrproc_t>(xdr_const_char))) {
        return -1;
      }
      d.column_name[31] = '\0';  // all 32 bytes travel; the name ends inside the field
    } else if (!field(x, d.column_name, 32)) {
      return -1;
    }
    if (!put_long(x, &d.column_type) || !put_long(x, &d.size) ||
        !xdr_short(x, &d.decimal_digits) || !xdr_int(x, &d.nulls_allowed)) {
      return -1;
    }
    if (older) {
      d.row_id_type = kRowIdNone;
    } else if (!xdr_short(x, &d.row_id_type)) {
      return -1;
    }
  }
  return 0;
}

bool_t put_input_descs(XDR* x, std::int16_t n, const TQ_INPUT_DESC* v) {
  if (n > 0 && v == nullptr) return FALSE;
  if (!short_out(x, n)) return FALSE;
  for (std::int16_t k = 0; k < n; ++k) {
    if (!long_out(x, v[k].column_type) || !long_out(x, v[k].width)) return FALSE;
  }
  return TRUE;
}

int get_input_descs(XDR* x, std::int16_t* n, TQ_INPUT_DESC** v) {
  if (n == nullptr || v == nullptr) return -1;
  *v = nullptr;
  if (!xdr_short(x, n)) return -1;
  if (*n <= 0) return 0;
  auto* descs = static_cast<TQ_INPUT_DESC*>(
      std::calloc(static_cast<std::size_t>(*n), sizeof(TQ_INPUT_DESC)));
  if (descs == nullptr) return kReaderOutOfMemory;
  *v = descs;
  // Takes two XDR ints, 8 bytes, per description. A failure leaves the array with the caller, as
  // in get_column_defs.
  for (std::int16_t k = 0; k < *n; ++k) {
    if (!put_long(x, &descs[k].column_type) || !put_long(x, &descs[k].width)) return -1;
  }
  return 0;
}

bool_t put_index_defs(XDR* x, std::int16_t n, const TQ_INDEX_DEF* v) {
  if (n > 0 && v == nullptr) return FALSE;
  if (!short_out(x, n)) return FALSE;
  for (std::int16_t k = 0; k < n; ++k) {
    const TQ_INDEX_DEF& d = v[k];
    // Tested per definition as the loop reaches it, so earlier definitions may already be in the
    // stream when a later one is refused.
    if (d.column_count > 0 && (d.column_names == nullptr || d.ascending == nullptr)) return FALSE;
    if (!short_out(x, d.column_count)) return FALSE;
    // Each column name is followed at once by its own ascending flag; the index name and the
    // unique flag come after all the columns.
    for (std::int16_t c = 0; c < d.column_count; ++c) {
      if (!text_out(x, d.column_names[c], kIndexColumnSlot) || !int_out(x, d.ascending[c])) {
        return FALSE;
      }
    }
    if (!field(x, d.index_name, 32) || !int_out(x, d.unique)) return FALSE;
  }
  return TRUE;
}

int get_index_defs(XDR* x, std::int16_t* n, TQ_INDEX_DEF** v) {
  if (n == nullptr || v == nullptr) return -1;
  *v = nullptr;
  if (!xdr_short(x, n)) return -1;
  if (*n <= 0) return 0;
  auto* defs =
      static_cast<TQ_INDEX_DEF*>(std::calloc(static_cast<std::size_t>(*n), sizeof(TQ_INDEX_DEF)));
  if (defs == nullptr) return kReaderOutOfMemory;
  *v = defs;
  for (std::int16_t k = 0; k < *n; ++k) {
    TQ_INDEX_DEF& d = defs[k];
    if (!xdr_short(x, &d.column_count)) return -1;
    // Without columns both pointers stay null from the calloc above, and the index name and unique
    // flag are still read.
    if (d.column_count > 0) {
      d.column_names = vek::ch::alloc_string_block(d.column_count, kIndexColumnSlot);
      d.ascending = static_cast<std::int32_t*>(
          std::calloc(static_cast<std::size_t>(d.column_count), sizeof(std::int32_t)));
      // Whichever allocation succeeded is already stored in the definition, so nothing is freed
      // here; the caller reaches it through *v.
      if (d.column_names == nullptr || d.ascending == nullptr) return kReaderOutOfMemory;
      for (std::int16_t c = 0; c < d.column_count; ++c) {
        if (!fixed_string(x, d.column_names[c], kIndexColumnSlot, kIndexColumnSlot) ||
            !xdr_int(x, &d.ascending[c])) {
          return -1;
        }
      }
    }
    if (!field(x, d.index_name, 32) || !xdr_int(x, &d.unique)) return -1;
  }
  return 0;
}

// Query information.

bool_t put_query_info(XDR* x, const TQ_QUERYINFO* v) {
  // A null record is sent as this empty one, with zero counts and null texts, so the reader gets a
  // complete value either way.
  static const TQ_QUERYINFO kEmpty{};
  const TQ_QUERYINFO& q = v == nullptr ? kEmpty : *v;
  const TQ_SQL_CONSTRUCT* c = q.construct;
  // The construct has no presence mark of its own: its tables and clause are sent inline, and a
  // missing one looks like one with no tables and no clause.
  const std::int32_t tables = c == nullptr ? 0 : c->num_tables;
  // All counts and arrays are checked together before the first write, so these checks cannot
  // leave half a value in the stream.
  if (!count_fits(q.num_columns, kRecordListMax) || !count_fits(q.num_hints, kRecordListMax) ||
      !count_fits(tables, kRecordListMax) || (q.num_columns > 0 && q.columns == nullptr) ||
      (q.num_hints > 0 && q.hints == nullptr) || (tables > 0 && c->tables == nullptr)) {
    return FALSE;
  }
  if (!long_out(x, q.num_columns)) return FALSE;
  for (std::int32_t k = 0; k < q.num_columns; ++k) {
    if (!text_out(x, q.columns[k], kQueryColumnBound)) return FALSE;
  }
  if (!long_out(x, tables)) return FALSE;
  for (std::int32_t k = 0; k < tables; ++k) {
    if (!text_out(x, c->tables[k], kQueryTableBound)) return FALSE;
  }
  if (!put_counted(x, c == nullptr ? nullptr : c->where_clause)) return FALSE;
  if (!long_out(x, q.query_type) || !put_counted(x, q.by_clause)) return FALSE;
  if (!long_out(x, q.num_hints)) return FALSE;
  for (std::int32_t k = 0; k < q.num_hints; ++k) {
    if (!text_out(x, q.hints[k], kQueryHintBound)) return FALSE;
  }
  return put_counted(x, q.logfile_name) && long_out(x, q.final_word);
}

namespace {

// A counted list of names into a string array of slot-byte strings.
int get_names(XDR* x, std::int32_t* count, char*** names, std::int32_t slot, u_int bound) {
  *names = nullptr;
  *count = 0;
  std::int32_t n = 0;
  if (!put_long(x, &n)) return -1;
  if (!count_fits(n, kRecordListMax)) return -1;
  if (n == 0) return 0;
  // On failure the names are set back to null and the count is still 0, so the pair stays
  // consistent for whoever releases the record.
  if (const int rc = TQS_allocate_string_array(names, n, slot); rc != 0) {
    *names = nullptr;
    return rc;
  }
  *count = n;
  // Every string is emptied before the first is read; if the third of five fails, the last two are
  // still valid empty strings.
  for (std::int32_t k = 0; k < n; ++k) (*names)[k][0] = '\0';
  for (std::int32_t k = 0; k < n; ++k) {
    if (!fixed_string(x, (*names)[k], static_cast<std::size_t>(slot), bound)) return -1;
  }
  return 0;
}

}  // namespace

int get_query_info(XDR* x, TQ_QUERYINFO* v) {
  if (v == nullptr) return TQ_MISSING_QUERY_DESCRIPTION;
  // Cleared before anything is read, so a failure at any later step leaves pointers made by this
  // call or null. None of the error returns frees them; the partly filled record stays with the
  // caller.
  v->columns = nullptr, v->construct = nullptr, v->by_clause = nullptr;
  v->hints = nullptr, v->logfile_name = nullptr;
  v->num_columns = 0, v->num_hints = 0;
  if (const int rc = get_names(x, &v->num_columns, &v->columns, kQueryColumnSlot,
                               kQueryColumnBound);
      rc != 0) {
    return rc;
  }
  // Made for every value, even when the peer had no construct, so after success a caller finds
  // construct non-null.
  v->construct = static_cast<TQ_SQL_CONSTRUCT*>(std::calloc(1, sizeof(TQ_SQL_CONSTRUCT)));
  if (v->construct == nullptr) return -1;
  TQ_SQL_CONSTRUCT& c = *v->construct;
  if (const int rc = get_names(x, &c.num_tables, &c.tables, kQueryTableSlot, kQueryTableBound);
      rc != 0) {
    return rc;
  }
  // With -1 passed as the out-of-memory code, a failed allocation and a failed read give the same
  // result.
  if (get_counted(x, &c.where_clause, -1) != 0) return -1;
  if (!put_long(x, &v->query_type)) return -1;
  if (get_counted(x, &v->by_clause, -1) != 0) return -1;
  if (const int rc = get_names(x, &v->num_hints, &v->hints, kQueryHintSlot, kQueryHintBound);
      rc != 0) {
    return rc;
  }
  if (get_counted(x, &v->logfile_name, -1) != 0) return -1;
  return put_long(x, &v->final_word) ? 0 : -1;
}

// Shapes.

bool_t put_shape(XDR* x, const FEATURE_STRUCT* v) {
  if (v == nullptr) return FALSE;
  // The header goes out from a copy because the routine takes a mutable struct. The arrays below
  // are read from the caller's own pointers.
  FEATURE_STRUCT header = *v;
  if (!xdr_FEATURE_STRUCT(x, &header)) return FALSE;
  const std::int32_t n = v->numofpts;
  if (n == 0) return TRUE;
  // The header is already in the stream at this point, so a refusal here leaves the value
  // unfinished.
  if (n < 0 || n > vek::ch::kShapePointRoom || v->points == nullptr) return FALSE;
  if (!xdr_FEATURE_XYPTS(x, v->points, n)) return FALSE;
  // No separate flag is written for Z or M: the reader learns from the decoded header which of the
  // two arrays follow.
  if (v->z != nullptr && !xdr_FEATURE_ZPTS(x, v->z, n)) return FALSE;
  return v->m == nullptr || xdr_FEATURE_MVALS(x, v->m, n);
}

int get_shape(XDR* x, FEATURE_STRUCT* v, bool allocate) {
  if (v == nullptr) return -1;
  // The receiver's own pointers, put back on every path.
  POINT* const points = v->points;
  std::int32_t* const z = v->z;
  std::int32_t* const m = v->m;
  COORDREF* const coordref = v->coordref;
  const auto restore = [&] { v->points = points, v->z = z, v->m = m, v->coordref = coordref; };
  if (ZirShapeSetActive(v) != 0) return -1;
  if (!xdr_FEATURE_STRUCT(x, v)) return restore(), -1;
  // After decoding, a non-null z or m in the header is a mark that the array follows, not an
  // address to use. The marks must be taken before restore puts the receiver's pointers over them.
  const bool z_follows = v->z != nullptr;
  const bool m_follows = v->m != nullptr;
  restore();
  const std::int32_t n = v->numofpts;
  if (n == 0) return 0;
  if (n < 0 || n > vek::ch::kShapePointRoom) return -1;
  // Kept so that a failed read with allocate can put the capacity back, and to test the receiver's
  // arrays without it.
  const std::int32_t room = v->alloc_pts;
  if (allocate) {
    // The XY read is passed as a callable, so the code that sets up the arrays needs no XDR
    // handle.
    const auto read_xy = [&](POINT* at, std::int32_t k) { return xdr_FEATURE_XYPTS(x, at, k) != 0; };
    if (const int rc = vek::ch::receive_shape_arrays(*v, n, z_follows, m_follows, read_xy);
        rc != 0) {
      return rc;
    }
  } else if (points == nullptr || n > room) {
    return -1;  // the receiver's arrays must hold the points the peer sends
  } else if (!xdr_FEATURE_XYPTS(x, v->points, n)) {
    return -1;
  }
  // With allocate the new arrays are freed first and then the old pointers and capacity return;
  // restoring first would lose the new arrays. Without it the arrays belong to the receiver and
  // are left alone.
  const auto fail = [&] {
    if (allocate) {
      vek::ch::free_shape_arrays(*v);
      restore();
      v->alloc_pts = room;
    }
    return -1;
  };
  const auto values = [&](std::int32_t* array, bool follows) -> bool {
    if (follows) return xdr_FEATURE_ZPTS(x, array, n) != 0;  // null: read and dropped
    // The sender has no such values, so the receiver's array is zeroed rather than left with those
    // of an earlier shape: 3 points clear 12 bytes.
    if (array != nullptr) std::memset(array, 0, static_cast<std::size_t>(n) * 4);
    return true;
  };
  if (!values(v->z, z_follows) || !values(v->m, m_follows)) return fail();  // Z and M alike
  return 0;
}

// Compressed features.

bool_t put_compressed_feature(XDR* x, const TQS_COMP_FEATURE* v) {
  if (v == nullptr) return FALSE;
  const std::int32_t length = TQS_get_compressed_buffer_size(v);
  // The size is worked out from the feature's contents, so it is held against the capacity before
  // that many bytes are read from the buffer.
  if (length < 0 || length > v->capacity) return FALSE;
  if (!long_out(x, v->shape.fid) || !long_out(x, v->shape.numofpts) ||
      !short_out(x, v->shape.entity) || !long_out(x, length)) {
    return FALSE;
  }
  if (length > 0 &&
      !xdr_opaque(x, reinterpret_cast<char*>(v->buffer), static_cast<u_int>(length))) {
    return FALSE;
  }
  // The annotation text has no flag of its own on the wire; the reader looks for the annotation
  // bit in the compressed bytes just sent.
  if (TQS_comp_feature_has_anno(v) == 0) return TRUE;
  // strnlen stops inside the field even if it has no terminator. The copy is then terminated, and
  // size plus one is a bound it cannot exceed.
  std::string text(v->anno->text, strnlen(v->anno->text, TQ_ANNO_TEXT_SIZE - 1));
  return text_out(x, text.c_str(), static_cast<u_int>(text.size() + 1));
}

int get_compressed_feature(XDR* x, TQS_COMP_FEATURE* v) {
  if (v == nullptr) return -1;
  std::int32_t length = 0;
  if (!put_long(x, &v->shape.fid) || !put_long(x, &v->shape.numofpts) ||
      !xdr_short(x, &v->shape.entity) || !put_long(x, &length)) {
    return -1;
  }
  if (length < 0 || length > vek::ch::kCompressedShapeRoom) return -1;
  bool has_anno = false;
  if (length > 0) {
    // The buffer grows when it is missing or too small and is otherwise reused: with a capacity of
    // 100, a length of 80 reads in place and 120 reallocates to 120.
    if (v->buffer == nullptr || v->capacity < length) {
      void* grown = std::realloc(v->buffer, static_cast<std::size_t>(length));
      // A failed realloc leaves the old block valid, and buffer and capacity are not yet changed,
      // so the feature still describes it correctly.
      if (grown == nullptr) return kReaderOutOfMemory;
      v->buffer = static_cast<unsigned char*>(grown);
      v->capacity = length;
    }
    if (!xdr_opaque(x, reinterpret_cast<char*>(v->buffer), static_cast<u_int>(length))) return -1;
    // The flag is in the sixth byte, so shorter data cannot carry an annotation; the length test
    // also keeps a short message from reading a byte left by an earlier feature.
    has_anno = length > 5 && (v->buffer[5] & TQS_CONTENT_ANNO) != 0;
  }
  if (!has_anno) {
    // The object may be reused, so the text of an earlier feature is cleared when this one has
    // none.
    if (v->anno != nullptr) v->anno->text[0] = '\0';
    return 0;
  }
  // A receiver without an annotation object still takes the text off the wire.
  char dropped[TQ_ANNO_TEXT_SIZE];
  char* text = v->anno != nullptr ? v->anno->text : dropped;
  return fixed_string(x, text, TQ_ANNO_TEXT_SIZE, TQ_ANNO_TEXT_SIZE - 1) ? 0 : -1;
}

// Search filters.

bool_t put_filters(XDR* x, std::int16_t n, const TQ_FILTER* v, bool older, bool framed) {
  if (n > 0 && v == nullptr) return FALSE;
  if (!short_out(x, n)) return FALSE;
  for (std::int16_t k = 0; k < n; ++k) {
    const TQ_FILTER& f = v[k];
    if (!field(x, f.table, 226) || !field(x, f.spatial_column, 32) ||
        !long_out(x, f.filter_type)) {
      return FALSE;
    }
    if (f.filter_type == TQ_FILTER_SHAPE) {
      // The coordinate reference is required because one follows every shape filter; the reader
      // has no way to expect its absence.
      if (f.shape == nullptr || f.shape->shape.coordref == nullptr) return FALSE;
      COORDREF* c = f.shape->shape.coordref;
      // The order is shape, boundary, coordinate reference, boundary. When framed, the reference
      // sits alone in its record and the search method starts the next one; get_filters crosses
      // the same two boundaries.
      if (!put_shape(x, &f.shape->shape) || !boundary(x, framed) ||
          !(older ? xdr_COORDREF_old(x, c) : xdr_COORDREF(x, c)) || !boundary(x, framed)) {
        return FALSE;
      }
    } else if (f.filter_type == TQ_FILTER_FEATURE_ID) {
      if (!long_out(x, f.fid) || !field(x, f.id_table, 226)) return FALSE;
    } else {
      // The type decides what the reader expects next, so an unknown one cannot be sent in a form
      // that it could follow.
      return FALSE;
    }
    if (!long_out(x, f.search_method) || !int_out(x, f.truth)) return FALSE;
    // The relation text is present for this method alone, with null sent as an empty string. The
    // reader tests the same method value to know whether to read it.
    if (f.search_method == vek::ch::kRelationMethod) {
      const char* relation = f.compiled_relation == nullptr ? "" : f.compiled_relation;
      if (!text_out(x, relation, static_cast<u_int>(std::strlen(relation) + 1))) return FALSE;
    }
  }
  return TRUE;
}

int get_filters(XDR* x, std::int16_t* n, TQ_FILTER** v, bool older, bool framed) {
  if (n == nullptr || v == nullptr) return -1;
  *v = nullptr;
  std::int16_t count = 0;
  if (!xdr_short(x, &count)) return -1;
  *n = count;
  // A count of 0 or less is a success with a null array, and *n keeps the value as received.
  if (count <= 0) return 0;
  TQ_FILTER* block = vek::ch::alloc_filter_block(count);
  if (block == nullptr) return kReaderOutOfMemory;
  // Used for every failure once the block exists: it frees the block and zeroes *n. *v is not set
  // until all filters are read, so the caller does not see a partial array.
  const auto fail = [&](int rc) {
    vek::ch::free_filter_block(count, block);
    *n = 0;
    return rc;
  };
  for (std::int16_t k = 0; k < count; ++k) {
    TQ_FILTER& f = block[k];
    if (!field(x, f.table, 226) || !field(x, f.spatial_column, 32) ||
        !put_long(x, &f.filter_type)) {
      return fail(-1);
    }
    if (f.filter_type == TQ_FILTER_SHAPE) {
      // Zeroed so that get_shape starts with null array pointers, and stored in the filter before
      // it is read so that the block's release can find it.
      auto* shape = static_cast<TQS_COMP_FEATURE*>(std::calloc(1, sizeof(TQS_COMP_FEATURE)));
      if (shape == nullptr) return fail(kReaderOutOfMemory);
      f.shape = shape;
      if (const int rc = get_shape(x, &shape->shape, true); rc != 0) return fail(rc);
      if (!boundary(x, framed)) return fail(-1);
      // The reference is created after the shape is read; until then coordref is null, which
      // get_shape saves and puts back. Errors of the shape library are translated into this
      // interface's codes.
      if (const int rc = SgCoordRefCreate(&shape->shape.coordref); rc != 0) {
        return fail(TQS_map_shape_error_to_vek(rc));
      }
      COORDREF* c = shape->shape.coordref;
      if (!(older ? xdr_COORDREF_old(x, c) : xdr_COORDREF(x, c))) return fail(-1);
      // Set explicitly, so a reference from an older peer has srid 0 whatever its creation or
      // decoding left there.
      if (older) c->srid = 0;
      if (!boundary(x, framed)) return fail(-1);
    } else if (f.filter_type == TQ_FILTER_FEATURE_ID) {
      if (!put_long(x, &f.fid) || !field(x, f.id_table, 226)) return fail(-1);
    } else {
      return fail(-1);
    }
    if (!put_long(x, &f.search_method) || !xdr_int(x, &f.truth)) return fail(-1);
    if (f.search_method == vek::ch::kRelationMethod) {
      // The text goes into filter k's slot obtained from the block, so no separate allocation is
      // made for it. The pointer is set after a good read and stays null or as the block gave it
      // for other methods.
      char* slot = vek::ch::filter_relation_slot(block, count, k);
      if (!fixed_string(x, slot, vek::ch::kFilterRelationRoom, vek::ch::kFilterRelationRoom)) {
        return fail(-1);
      }
      f.compiled_relation = slot;
    }
  }
  *v = block;
  return 0;
}

// Id texts and name blocks.

bool_t id_text_form(XDR* x, XDR_ID_TEXT* v) {
  // The handle's own direction decides whether this encodes or decodes, so one routine keeps both
  // sides in the same field order.
  return put_long(x, &v->id) && field(x, v->text, 512);
}

bool_t name_block_form(XDR* x, XDR_NAME_BLOCK* v) {
  if (!put_long(x, &v->id) || !field(x, v->name, 64) || !field(x, v->second_name, 32)) {
    return FALSE;
  }
  // Iterates by reference, since on decoding the elements themselves must be filled. The number of
  // names comes from the array type and is not sent, so changing it changes the wire form.
  for (char(&n)[32] : v->names) {
    if (!field(x, n, 32)) return FALSE;
  }
  if (!field(x, v->short_name, 10)) return FALSE;
  for (std::int32_t& value : v->values) {
    if (!put_long(x, &value)) return FALSE;
  }
  return TRUE;
}

}  // namespace vek::xdr
