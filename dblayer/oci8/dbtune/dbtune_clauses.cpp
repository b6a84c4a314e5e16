// Clause texts from the per-attribute storage values of old dbtune files (tablespace, extents,
// PCTFREE, INITRANS, ...), and the choice, per storage parameter, between a block's own clause,
// the clause of an older name and such a converted text. Pure text work; no database.
#include <strings.h>

#include <cstdio>
#include <string>

#include "dblayer/oci8/dbtune/dbtune.h"

namespace {

// Appends before, the value and after when the value is set.
void S_text(std::string& out, const char* before, const char* value, const char* after = "") {
  if (value[0] == '\0') return;
  out.append(before).append(value).append(after);
}

// -1 is the only unset value, so a zero is written out: a PCTFREE of 0 gives " PCTFREE 0".
void S_number(std::string& out, const char* before, int32_t value, const char* after = "") {
  if (value == -1) return;
  out.append(before).append(std::to_string(value)).append(after);
}

// The values of one family's table and indexes.
struct Family {
  // The pointers borrow the text fields of the configuration record, so a Family must not outlive
  // that record. init and next are the table's extents; index extents are passed to S_storage
  // separately.
  const char* tablespace;
  const char* init;
  const char* next;
  int32_t minx;
  const char* maxx;
  int32_t pcti, itrans, maxtrs, pctfre, pctusd;
};

std::string S_table_attributes(const Family& f) {
  std::string out;
  S_number(out, " PCTFREE ", f.pctfre);
  S_number(out, " PCTUSED ", f.pctusd);
  S_number(out, " INITRANS ", f.itrans);
  S_number(out, " MAXTRANS ", f.maxtrs);
  return out;
}

// pctfree is a parameter because the F family has an index value of its own (F_IX1_PCTFRE), while
// the other families hand in the table's. PCTUSED is left out because Oracle does not accept it
// for an index.
std::string S_index_attributes(const Family& f, int32_t pctfree) {
  std::string out;
  S_number(out, " PCTFREE ", pctfree);
  S_number(out, " INITRANS ", f.itrans);
  S_number(out, " MAXTRANS ", f.maxtrs);
  return out;
}

// These three values are shared by a family's table and its indexes, so setting one of them gives
// each of them a storage clause, even without INITIAL or NEXT.
bool S_extents_set(const Family& f) {
  return f.minx != -1 || f.maxx[0] != '\0' || f.pcti != -1;
}

// Builds the parenthesised clause from the set values only. With kOpening, init "64K", minx 1 and
// the rest unset, the result is " STORAGE (FREELISTS 4  INITIAL 64K  MINEXTENTS 1)". The doubled
// blanks come from pieces that carry their own separators.
std::string S_storage(const Family& f, const char* opening, const char* init, const char* next,
                      bool forced) {
  // Without this return, a block that sets no extents would still get a clause holding only
  // FREELISTS 4, and db_dbtune_clause_rows would write a row for it. forced skips the test for a
  // caller that has another reason to want the clause.
  if (!forced && init[0] == '\0' && next[0] == '\0' && !S_extents_set(f)) return {};
  std::string out = opening;
  S_text(out, " INITIAL ", init, " ");
  S_text(out, " NEXT ", next, " ");
  S_number(out, " MINEXTENTS ", f.minx);
  S_text(out, " MAXEXTENTS ", f.maxx);
  S_number(out, " PCTINCREASE ", f.pcti);
  return out + ")";
}

std::string S_tablespace(const char* name) {
  std::string out;
  S_text(out, " TABLESPACE ", name);
  return out;
}

// Joins tablespace, attributes and storage in that order. Three empty parts must give an empty
// string, not blanks, because the caller takes any text as a reason to write a row. " TABLESPACE
// USERS" alone becomes " TABLESPACE USERS ".
std::string S_compose(const std::string& t, const std::string& a, const std::string& s) {
  std::string out;
  if (!t.empty()) out += t + " ";
  if (!a.empty()) out += " " + a + " ";
  if (!s.empty()) out += " " + s;
  return out;
}

// Leaves the parenthesis open; S_storage closes it.
constexpr const char* kOpening = " STORAGE (FREELISTS 4 ";

// How a parameter's converted text is composed, or kNone.
enum class Conv {
  kNone, kFTable, kFIndex, kATable, kAIndex, kSTable, kSIndex1, kSIndex2, kSdo,
  kLFTable, kLDIndex1, kLDTable, kLDIndex2
};

// Index texts take the tablespace from INDEX_TABLESPACE, not from their family's table. A layer
// block that sets only INDEX_TABLESPACE therefore yields a text for the F, A and S index
// conversions alike, and so a row for each of their parameters that has no clause of its own or
// under its older name.
std::string S_converted(Conv conv, const DBTUNE_OLD_CLAUSES& c) {
  switch (conv) {
    case Conv::kNone: return {};
    case Conv::kFTable:
      return S_compose(c.f_table_tablespace, c.f_table_attributes, c.f_table_storage);
    case Conv::kFIndex:
      return S_compose(c.index_tablespace, c.f_index_attributes, c.f_index_storage);
    case Conv::kATable:
      return S_compose(c.a_table_tablespace, c.a_table_attributes, c.a_table_storage);
    case Conv::kAIndex:
      return S_compose(c.index_tablespace, c.a_index_attributes, c.a_index_storage);
    case Conv::kSTable:
      return S_compose(c.s_table_tablespace, c.s_table_attributes, c.s_table_storage);
    case Conv::kSIndex1:
      return S_compose(c.index_tablespace, c.s_index_attributes, c.s_index1_storage);
    case Conv::kSIndex2:
      return S_compose(c.index_tablespace, c.s_index_attributes, c.s_index2_storage);
    case Conv::kSdo: return c.sdo_index;
    case Conv::kLFTable:
      return S_compose(c.lf_table_tablespace, c.lf_table_attributes, c.lf_table_storage);
    case Conv::kLDIndex1:
      return S_compose(c.ld_index_tablespace, c.ld_index_attributes, c.ld_index1_storage);
    case Conv::kLDTable:
      return S_compose(c.ld_table_tablespace, c.ld_table_attributes, c.ld_table_storage);
    case Conv::kLDIndex2:
      return S_compose(c.ld_index_tablespace, c.ld_index_attributes, c.ld_index2_storage);
  }
  // Each enumerator returns inside the switch; this serves only a value outside the enumeration.
  return {};
}

enum class Rec { kLayer, kLogfile, kRaster };
// Marks a choice without an older name. Zero could not do this, since it is a real offset:
// RAS_STORAGE is the first field of its record.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// One storage parameter and where its text may come from. own and older are byte offsets into the
// record that rec names, and must point at terminated character arrays, because they are read as C
// strings.
struct ClauseChoice {
  const char* parameter;
  Rec rec;
  std::size_t own;
  std::size_t older;
  Conv conv;
};

// #name makes the field name the parameter name as well, so renaming a field in the record also
// renames the row that is written.
#define VEK_L(name, older, conv) \
  {#name, Rec::kLayer, offsetof(DBTUNE_LAYER_CONFIG, name), older, conv}
#define VEK_LO(name) offsetof(DBTUNE_LAYER_CONFIG, name)
#define VEK_G(name, older, conv) \
  {#name, Rec::kLogfile, offsetof(DBTUNE_LOGFILE_CONFIG, name), older, conv}
#define VEK_GO(name) offsetof(DBTUNE_LOGFILE_CONFIG, name)
// Raster parameters have no old per-attribute values, hence no conversion.
#define VEK_R(name, older) \
  {#name, Rec::kRaster, offsetof(DBTUNE_RASTER_CONFIG, name), older, Conv::kNone}
#define VEK_RO(name) offsetof(DBTUNE_RASTER_CONFIG, name)

// The order here is the order of the rows. The B_ parameters, not the A_ ones, take the converted
// texts of the old A_ values; the A_ and D_ parameters have no conversion. LF_INDEXES and
// LD_INDEX_DATA_ID share both the older name LD_INDEX_1 and its converted text.
constexpr ClauseChoice kChoices[] = {
    VEK_L(F_STORAGE, kNone, Conv::kFTable),
    VEK_L(F_INDEX_FID, VEK_LO(F_INDEX_1), Conv::kFIndex),
    VEK_L(F_INDEX_AREA, VEK_LO(F_INDEX_1), Conv::kFIndex),
    VEK_L(F_INDEX_LEN, VEK_LO(F_INDEX_1), Conv::kFIndex),
    VEK_L(B_STORAGE, kNone, Conv::kATable),
    VEK_L(B_INDEX_ROWID, VEK_LO(B_INDEX_1), Conv::kAIndex),
    VEK_L(B_INDEX_SHAPE, VEK_LO(B_INDEX_1), Conv::kAIndex),
    VEK_L(B_INDEX_USER, VEK_LO(B_INDEX_1), Conv::kAIndex),
    VEK_L(S_STORAGE, kNone, Conv::kSTable),
    VEK_L(S_INDEX_ALL, VEK_LO(S_INDEX_1), Conv::kSIndex1),
    VEK_L(S_INDEX_SP_FID, VEK_LO(S_INDEX_2), Conv::kSIndex2),
    VEK_L(SDO_INDEX_SHAPE, VEK_LO(SDO_INDEX_1), Conv::kSdo),
    VEK_L(A_STORAGE, kNone, Conv::kNone),
    VEK_L(A_INDEX_ROWID, VEK_LO(A_INDEX_1), Conv::kNone),
    VEK_L(A_INDEX_SHAPE, VEK_LO(A_INDEX_1), Conv::kNone),
    VEK_L(A_INDEX_STATEID, VEK_LO(A_INDEX_1), Conv::kNone),
    VEK_L(A_INDEX_USER, VEK_LO(A_INDEX_1), Conv::kNone),
    VEK_L(D_STORAGE, kNone, Conv::kNone),
    VEK_L(D_INDEX_STATE_ROWID, VEK_LO(D_INDEX_1), Conv::kNone),
    VEK_L(D_INDEX_DELETED_AT, VEK_LO(D_INDEX_2), Conv::kNone),
    VEK_G(LF_STORAGE, kNone, Conv::kLFTable),
    VEK_G(LF_INDEXES, VEK_GO(LD_INDEX_1), Conv::kLDIndex1),
    VEK_G(LD_STORAGE, kNone, Conv::kLDTable),
    VEK_G(LD_INDEX_DATA_ID, VEK_GO(LD_INDEX_1), Conv::kLDIndex1),
    VEK_G(LD_INDEX_ROWID, VEK_GO(LD_INDEX_2), Conv::kLDIndex2),
    VEK_R(RAS_STORAGE, kNone),
    VEK_R(RAS_INDEX_ID, VEK_RO(RAS_INDEX_1)),
    VEK_R(BND_STORAGE, kNone),
    VEK_R(BND_INDEX_ID, VEK_RO(BND_INDEX_1)),
    VEK_R(BND_INDEX_COMPOSITE, VEK_RO(BND_INDEX_2)),
    VEK_R(AUX_STORAGE, kNone),
    VEK_R(AUX_INDEX_COMPOSITE, VEK_RO(AUX_INDEX_1)),
    VEK_R(BLK_STORAGE, kNone),
    VEK_R(BLK_INDEX_COMPOSITE, VEK_RO(BLK_INDEX_1)),
};
// Kept apart from kChoices because these rows are written for DATA_DICTIONARY alone. They have
// neither an older name nor a conversion, so only the block's own clause counts.
constexpr ClauseChoice kSystemChoices[] = {
    VEK_L(STATE_LINEAGES_TABLE, kNone, Conv::kNone),
    VEK_L(STATES_TABLE, kNone, Conv::kNone),
    VEK_L(STATES_INDEX, kNone, Conv::kNone),
    VEK_L(VERSIONS_TABLE, kNone, Conv::kNone),
    VEK_L(VERSIONS_INDEX, kNone, Conv::kNone),
    VEK_L(MVTABLES_MODIFIED_TABLE, kNone, Conv::kNone),
    VEK_L(MVTABLES_MODIFIED_INDEX, kNone, Conv::kNone),
};

#undef VEK_L
#undef VEK_LO
#undef VEK_G
#undef VEK_GO
#undef VEK_R
#undef VEK_RO

}  // namespace

void S_convert_old_layer_params(const DBTUNE_LAYER_CONFIG* l, DBTUNE_OLD_CLAUSES* c) {
  // The initialisers are positional and must follow the member order of Family; swapping two
  // integers would compile and put values under the wrong Oracle keyword.
  const Family f{l->F_TBLSP, l->F_INIT,   l->F_NEXT,   l->F_MINX,   l->F_MAXX,
                 l->F_PCTI,  l->F_ITRANS, l->F_MAXTRS, l->F_PCTFRE, l->F_PCTUSD};
  const Family a{l->A_TBLSP, l->A_INIT,   l->A_NEXT,   l->A_MINX,   l->A_MAXX,
                 l->A_PCTI,  l->A_ITRANS, l->A_MAXTRS, l->A_PCTFRE, l->A_PCTUSD};
  const Family s{l->S_TBLSP, l->S_INIT,   l->S_NEXT,   l->S_MINX,   l->S_MAXX,
                 l->S_PCTI,  l->S_ITRANS, l->S_MAXTRS, l->S_PCTFRE, l->S_PCTUSD};
  c->f_table_tablespace = S_tablespace(f.tablespace);
  c->f_table_attributes = S_table_attributes(f);
  c->f_table_storage = S_storage(f, kOpening, f.init, f.next, false);
  c->f_index_attributes = S_index_attributes(f, l->F_IX1_PCTFRE);
  // F_IX1_PCTFRE forces the clause: set alone, it gives " STORAGE (FREELISTS 4 )" beside the
  // PCTFREE attribute.
  c->f_index_storage =
      S_storage(f, kOpening, l->F_IX1_INIT, l->F_IX1_NEXT, l->F_IX1_PCTFRE != -1);
  c->a_table_tablespace = S_tablespace(a.tablespace);
  c->a_table_attributes = S_table_attributes(a);
  c->a_table_storage = S_storage(a, kOpening, a.init, a.next, false);
  c->a_index_attributes = S_index_attributes(a, a.pctfre);
  c->a_index_storage = S_storage(a, kOpening, l->A_IX1_INIT, l->A_IX1_NEXT, false);
  c->s_table_tablespace = S_tablespace(s.tablespace);
  c->s_table_attributes = S_table_attributes(s);
  c->s_table_storage = S_storage(s, kOpening, s.init, s.next, false);
  c->s_index_attributes = S_index_attributes(s, s.pctfre);
  // The first grid-index index opens without the blank after FREELISTS 4.
  c->s_index1_storage =
      S_storage(s, " STORAGE (FREELISTS 4", l->S_IX1_INIT, l->S_IX1_NEXT, false);
  c->s_index2_storage = S_storage(s, kOpening, l->S_IX2_INIT, l->S_IX2_NEXT, false);
  c->index_tablespace = S_tablespace(l->INDEX_TABLESPACE);

  // Each item ends with a comma and the last comma is dropped afterwards. SDO_TABLESPACE "IDX" and
  // SDO_INITIAL 10 give "  TABLESPACE = IDX,INITIAL = 10 ".
  std::string sdo;
  S_text(sdo, " TABLESPACE = ", l->SDO_TABLESPACE, ",");
  const struct {
    const char* name;
    int32_t value;
  } items[] = {{"INITIAL = ", l->SDO_INITIAL},
               {"NEXT = ", l->SDO_NEXT},
               {"MINEXTENTS = ", l->SDO_MINEXTENTS},
               {"MAXEXTENTS = ", l->SDO_MAXEXTENTS},
               {"PCTINCREASE = ", l->SDO_PCTINCREASE},
               {"BTREE_INITIAL = ", l->SDO_BTREE_INITIAL},
               {"BTREE_NEXT = ", l->SDO_BTREE_NEXT},
               {"BTREE_PCTINCREASE = ", l->SDO_BTREE_PCTINCREASE}};
  for (const auto& item : items) S_number(sdo, item.name, item.value, ",");
  // pop_back on an empty string is undefined, so the test must stay.
  if (!sdo.empty()) sdo.pop_back();
  c->sdo_index = sdo.empty() ? std::string() : " " + sdo + " ";
}

// Writes only the lf_ and ld_ members, which the layer conversion leaves alone, so both can fill
// one DBTUNE_OLD_CLAUSES in either order. The log-file record's INDEX_TABLESPACE goes to
// ld_index_tablespace, separate from the layer's.
void S_convert_old_logfile_params(const DBTUNE_LOGFILE_CONFIG* g, DBTUNE_OLD_CLAUSES* c) {
  const Family lf{g->LF_TBLSP, g->LF_INIT,   g->LF_NEXT,   g->LF_MINX,   g->LF_MAXX,
                  g->LF_PCTI,  g->LF_ITRANS, g->LF_MAXTRS, g->LF_PCTFRE, g->LF_PCTUSD};
  const Family ld{g->LD_TBLSP, g->LD_INIT,   g->LD_NEXT,   g->LD_MINX,   g->LD_MAXX,
                  g->LD_PCTI,  g->LD_ITRANS, g->LD_MAXTRS, g->LD_PCTFRE, g->LD_PCTUSD};
  c->lf_table_tablespace = S_tablespace(lf.tablespace);
  c->lf_table_attributes = S_table_attributes(lf);
  c->lf_table_storage = S_storage(lf, kOpening, lf.init, lf.next, false);
  c->ld_table_tablespace = S_tablespace(ld.tablespace);
  c->ld_table_attributes = S_table_attributes(ld);
  c->ld_table_storage = S_storage(ld, kOpening, ld.init, ld.next, false);
  c->ld_index_attributes = S_index_attributes(ld, ld.pctfre);
  c->ld_index1_storage = S_storage(ld, kOpening, g->LD_IX1_INIT, g->LD_IX1_NEXT, false);
  c->ld_index2_storage = S_storage(ld, kOpening, g->LD_IX2_INIT, g->LD_IX2_NEXT, false);
  c->ld_index_tablespace = S_tablespace(g->INDEX_TABLESPACE);
}

// All three records are read on every call, so none may be null, and each must have been reset to
// its unset state before parsing. A merely zeroed record would count its integers as set and
// produce texts such as " MINEXTENTS 0".
std::vector<DBTUNE_CLAUSE_ROW> db_dbtune_clause_rows(const char* keyword,
                                                     const DBTUNE_LAYER_CONFIG* layer,
                                                     const DBTUNE_LOGFILE_CONFIG* logfile,
                                                     const DBTUNE_RASTER_CONFIG* raster) {
  DBTUNE_OLD_CLAUSES converted;
  S_convert_old_layer_params(layer, &converted);
  S_convert_old_logfile_params(logfile, &converted);
  // Gives the record's address as bytes, so that the offsets in a ClauseChoice can be added to it.
  auto base = [&](Rec rec) -> const char* {
    switch (rec) {
      case Rec::kLayer: return reinterpret_cast<const char*>(layer);
      case Rec::kLogfile: return reinterpret_cast<const char*>(logfile);
      case Rec::kRaster: return reinterpret_cast<const char*>(raster);
    }
    return nullptr;
  };
  std::vector<DBTUNE_CLAUSE_ROW> rows;
  auto choose = [&](const ClauseChoice& c) {
    const char* own = base(c.rec) + c.own;
    // The first non-empty source wins whole; sources are never mixed. If F_INDEX_FID is empty and
    // F_INDEX_1 holds "PCTFREE 5", the F_INDEX_FID row gets "PCTFREE 5" and a value in F_IX1_INIT
    // has no effect on it.
    std::string chosen = own;
    if (chosen.empty() && c.older != kNone) chosen = base(c.rec) + c.older;
    if (chosen.empty()) chosen = S_converted(c.conv, converted);
    // The row is written under the current name even when its text came from an older one.
    // parameter points to a string literal and the text is a copy, so the rows stay valid after
    // the records are gone.
    if (!chosen.empty()) rows.push_back({c.parameter, std::move(chosen)});
  };
  for (const ClauseChoice& c : kChoices) choose(c);
  if (strcasecmp(keyword, "DATA_DICTIONARY") == 0) {
    for (const ClauseChoice& c : kSystemChoices) choose(c);
  }
  return rows;
}
