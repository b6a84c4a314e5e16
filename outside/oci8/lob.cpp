// LOB locators: the value as fetched (reads, length) and the row it came from (writes and
// copies). A write goes through vek_oci8.lob_write, which refuses a row the session's
// transaction has not locked (selected FOR UPDATE, inserted or updated), as Oracle does.
#include "outside/oci8/lob.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "outside/oci8/api_support.h"
#include "outside/oci8/cursor.h"

using namespace vek::oci8::api;

namespace vek::oci8 {

namespace {

bool ident_start(char ch) { return std::isalpha(static_cast<unsigned char>(ch)) != 0 || ch == '_'; }
bool ident_char(char ch) {
  return std::isalnum(static_cast<unsigned char>(ch)) != 0 || ch == '_' || ch == '$';
}

// One token of PostgreSQL text, by its byte range; words are upper-cased for matching.
struct Tok {
  size_t begin = 0, end = 0;
  char kind = 'o';  // 'w' word, 'q' quoted identifier, 's' literal, 'o' other
  std::string upper;
};

std::vector<Tok> scan(const std::string& s) {
  std::vector<Tok> out;
  size_t i = 0;
  while (i < s.size()) {
    const char ch = s[i];
    if (std::isspace(static_cast<unsigned char>(ch)) != 0) {
      ++i;
      continue;
    }
    Tok t;
    t.begin = i;
    if (ident_start(ch)) {
      while (i < s.size() && ident_char(s[i])) ++i;
      t.kind = 'w';
      t.upper = s.substr(t.begin, i - t.begin);
      for (char& c : t.upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    } else if (ch == '"' || ch == '\'') {
      ++i;
      while (i < s.size()) {
        if (s[i] == ch && i + 1 < s.size() && s[i + 1] == ch) {
          i += 2;
        } else if (s[i] == ch) {
          ++i;
          break;
        } else {
          ++i;
        }
      }
      t.kind = ch == '"' ? 'q' : 's';
    } else {
      ++i;
    }
    t.end = i;
    out.push_back(std::move(t));
  }
  return out;
}

// The row id expression for a select-list item that names a column ("col", "a.col",
// "owner.table.col", with or without an alias); empty when the item is anything else.
std::string rowid_of_item(const std::string& sql, const std::vector<Tok>& item) {
  size_t n = item.size();
  // a trailing alias: "x AS y" or "x y"
  if (n >= 3 && item[n - 2].kind == 'w' && item[n - 2].upper == "AS") {
    n -= 2;
  } else if (n >= 2 && (item[n - 1].kind == 'w' || item[n - 1].kind == 'q') &&
             (item[n - 2].kind == 'w' || item[n - 2].kind == 'q')) {
    n -= 1;
  }
  if (n == 0 || n % 2 == 0) return {};
  for (size_t k = 0; k < n; ++k) {
    const bool name = item[k].kind == 'w' || item[k].kind == 'q';
    const bool dot = item[k].kind == 'o' && sql[item[k].begin] == '.';
    if ((k % 2 == 0 && !name) || (k % 2 == 1 && !dot)) return {};
  }
  if (n == 1) return "rowid";
  return sql.substr(item[0].begin, item[n - 3].end - item[0].begin) + ".rowid";
}

}  // namespace

Prepared& lob_query(OCIStmt& s, Connection& c) {
  Prepared& base = *s.prepared;
  std::vector<size_t> lob_positions;
  for (const auto& d : s.defines) {
    if (d && (d->dty == SQLT_BLOB || d->dty == SQLT_CLOB)) lob_positions.push_back(d->position);
  }
  if (lob_positions.empty() || s.tr->statements.empty()) return base;
  if (s.lob_base == s.prepared) return s.lob_prepared ? *s.lob_prepared : base;
  s.lob_base = s.prepared;
  s.lob_prepared.reset();
  s.lob_rowid_column.clear();
  s.lob_table.clear();
  s.lob_column.clear();

  const std::string& sql = s.tr->statements[0];
  const std::vector<Tok> toks = scan(sql);
  if (toks.empty() || toks[0].upper != "SELECT") return base;
  std::vector<std::vector<Tok>> items(1);
  size_t from = std::string::npos;
  int depth = 0;
  for (size_t k = 1; k < toks.size(); ++k) {
    const Tok& t = toks[k];
    const char ch = t.kind == 'o' ? sql[t.begin] : '\0';
    if (ch == '(') ++depth;
    if (ch == ')') --depth;
    if (depth == 0 && t.kind == 'w') {
      // set operations, grouping and DISTINCT leave rows without a row id of their own (the
      // null tests x IS [NOT] DISTINCT FROM NULL do not)
      const bool null_test = t.upper == "DISTINCT" && k >= 2 &&
                             (toks[k - 1].upper == "IS" ||
                              (toks[k - 1].upper == "NOT" && toks[k - 2].upper == "IS"));
      if (t.upper == "UNION" || t.upper == "INTERSECT" || t.upper == "EXCEPT" ||
          t.upper == "GROUP" || (t.upper == "DISTINCT" && !null_test) || t.upper == "HAVING") {
        return base;
      }
      if (t.upper == "FROM" && from == std::string::npos) from = t.begin;
    }
    if (from != std::string::npos) continue;
    if (depth == 0 && ch == ',') {
      items.emplace_back();
    } else {
      items.back().push_back(t);
    }
  }
  if (from == std::string::npos) return base;
  std::string extra;
  const int visible = static_cast<int>(items.size());
  s.lob_rowid_column.assign(s.defines.size(), -1);
  int added = 0;
  for (size_t pos : lob_positions) {
    if (pos < 1 || pos > items.size()) continue;
    const std::string rid = rowid_of_item(sql, items[pos - 1]);
    if (rid.empty()) continue;
    extra += ", " + rid;
    s.lob_rowid_column[pos - 1] = visible + added++;
  }
  if (added == 0) return base;
  const std::string text = sql.substr(0, from) + extra + " " + sql.substr(from);
  Failure f;
  s.lob_prepared = c.prepare(text, *s.tr, f);
  if (!s.lob_prepared || s.lob_prepared->desc == nullptr) {
    // a table without row ids: the locators carry their values only
    s.lob_prepared.reset();
    s.lob_rowid_column.assign(s.defines.size(), -1);
    return base;
  }
  // the table and column each LOB item reads
  s.lob_table.assign(s.defines.size(), InvalidOid);
  s.lob_column.assign(s.defines.size(), 0);
  for (size_t k = 0; k < s.lob_rowid_column.size(); ++k) {
    if (s.lob_rowid_column[k] < 0) continue;
    s.lob_table[k] = PQftable(s.lob_prepared->desc, static_cast<int>(k));
    s.lob_column[k] = PQftablecol(s.lob_prepared->desc, static_cast<int>(k));
  }
  return *s.lob_prepared;
}

void lob_locate(const OCIStmt& s, const OCIDefine& d, void* slot, size_t row, int col) {
  auto* loc = *static_cast<OCILobLocator**>(slot);
  if (loc == nullptr || loc->magic != kMagic) return;
  loc->table = 0;
  loc->column = 0;
  loc->rowid.clear();
  if (!s.cursor) return;
  const vek::oci8::Cursor& cur = *s.cursor;
  if (cur.null(row, col)) {
    // a NULL LOB has no locator to read or write through
    loc->data.clear();
    loc->empty = true;
    return;
  }
  const size_t pos = d.position - 1;
  if (pos >= s.lob_rowid_column.size() || s.lob_rowid_column[pos] < 0) return;
  const int rid = s.lob_rowid_column[pos];
  if (rid >= cur.fields() || cur.null(row, rid)) return;
  loc->table = s.lob_table[pos];
  loc->column = s.lob_column[pos];
  loc->rowid.assign(cur.value(row, rid), cur.length(row, rid));
}

namespace {

// Writes bytes at offset (from 1) into the locator's row, then into the locator's copy.
sword write_at(OCISvcCtx* svc, OCIError* err, OCILobLocator& loc, ub4 offset,
               const std::string& bytes) {
  if (svc->session == nullptr || !svc->session->conn) return fail(err, 1012);
  if (offset < 1) return fail(err, 24801, "ORA-24801: illegal parameter value in OCI lob function");
  if (loc.empty) return fail(err, 22275, "ORA-22275: invalid LOB locator specified");
  if (loc.table == InvalidOid || loc.column <= 0 || loc.rowid.empty()) {
    return fail(err, 22920, "ORA-22920: row containing the LOB value is not locked");
  }
  static const Translation kWrite = [] {
    Translation t;
    t.kind = StmtKind::kSelect;
    t.verb = "SELECT";
    return t;
  }();
  Connection& c = *svc->session->conn;
  Failure f;
  auto p = c.prepare(
      "SELECT vek_oci8.lob_write($1::oid, $2::int2, $3::text, $4::bigint, $5::bytea)", kWrite, f);
  if (!p) return fail(err, f);
  std::vector<std::vector<Param>> rows(1, std::vector<Param>(5));
  rows[0][0].value = std::to_string(loc.table);
  rows[0][1].value = std::to_string(loc.column);
  rows[0][2].value = loc.rowid;
  rows[0][3].value = std::to_string(offset);
  rows[0][4].value = bytes;
  rows[0][4].binary = true;
  RunResult rr;
  if (!c.run(*p, rows, true, false, kWrite, rr, f)) return fail(err, f);
  // the locator reads what it wrote, as Oracle's does
  const size_t at = offset - 1;
  if (at > loc.data.size()) loc.data.resize(at, loc.is_clob ? ' ' : '\0');
  if (at + bytes.size() > loc.data.size()) loc.data.resize(at + bytes.size());
  std::memcpy(loc.data.data() + at, bytes.data(), bytes.size());
  loc.read_pos = 0;
  return OCI_SUCCESS;
}

}  // namespace

}  // namespace vek::oci8

extern "C" {

OCI8_EXPORT sword OCILobRead(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub4* amtp,
                             ub4 offset, dvoid* bufp, ub4 bufl, dvoid*, OCICallbackLobRead, ub2,
                             ub1) {
  if (as<OCISvcCtx>(svchp, OCI_HTYPE_SVCCTX) == nullptr ||
      as<OCILobLocator>(locp, OCI_DTYPE_LOB) == nullptr || amtp == nullptr) {
    return OCI_INVALID_HANDLE;
  }
  clear(errhp);
  const size_t size = locp->data.size();
  if (*amtp == 0) {
    // streaming read: the whole LOB in buffer-sized pieces, NEED_DATA until the last one
    if (locp->read_pos == 0) locp->read_pos = offset > 0 ? offset - 1 : 0;
    const size_t n = std::min<size_t>(bufl, size > locp->read_pos ? size - locp->read_pos : 0);
    if (n > 0) std::memcpy(bufp, locp->data.data() + locp->read_pos, n);
    locp->read_pos += n;
    *amtp = static_cast<ub4>(n);
    if (locp->read_pos < size) return OCI_NEED_DATA;
    locp->read_pos = 0;
    return OCI_SUCCESS;
  }
  const size_t from = offset > 0 ? offset - 1 : 0;
  const size_t n = std::min<size_t>({static_cast<size_t>(*amtp), static_cast<size_t>(bufl),
                                     size > from ? size - from : size_t{0}});
  if (n > 0) std::memcpy(bufp, locp->data.data() + from, n);
  *amtp = static_cast<ub4>(n);
  return OCI_SUCCESS;
}

// One piece at an offset; the amount is the bytes written (all of bufl when it is 0).
OCI8_EXPORT sword OCILobWrite(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub4* amtp,
                              ub4 offset, dvoid* bufp, ub4 buflen, ub1 piece, dvoid*,
                              OCICallbackLobWrite cbfp, ub2, ub1) {
  if (as<OCISvcCtx>(svchp, OCI_HTYPE_SVCCTX) == nullptr ||
      as<OCILobLocator>(locp, OCI_DTYPE_LOB) == nullptr || amtp == nullptr) {
    return OCI_INVALID_HANDLE;
  }
  return guarded(errhp, [&]() -> sword {
    clear(errhp);
    if (piece != OCI_ONE_PIECE || cbfp != nullptr) return fail(errhp, 3001);
    if (bufp == nullptr && buflen > 0) {
      return fail(errhp, 24801, "ORA-24801: illegal parameter value in OCI lob function");
    }
    const ub4 n = *amtp == 0 ? buflen : std::min(*amtp, buflen);
    const sword st = vek::oci8::write_at(svchp, errhp, *locp, offset,
                                         std::string(static_cast<const char*>(bufp), n));
    if (st == OCI_SUCCESS) *amtp = n;
    return st;
  });
}

OCI8_EXPORT sword OCILobGetLength(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp,
                                  ub4* lenp) {
  if (as<OCISvcCtx>(svchp, OCI_HTYPE_SVCCTX) == nullptr ||
      as<OCILobLocator>(locp, OCI_DTYPE_LOB) == nullptr || lenp == nullptr) {
    return OCI_INVALID_HANDLE;
  }
  clear(errhp);
  *lenp = static_cast<ub4>(locp->data.size());
  return OCI_SUCCESS;
}

// Copies amount bytes (fewer when the source ends first) from src_offset of the source to
// dst_offset of the destination's row.
OCI8_EXPORT sword OCILobCopy(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* dst_locp,
                             OCILobLocator* src_locp, ub4 amount, ub4 dst_offset, ub4 src_offset) {
  if (as<OCISvcCtx>(svchp, OCI_HTYPE_SVCCTX) == nullptr ||
      as<OCILobLocator>(dst_locp, OCI_DTYPE_LOB) == nullptr ||
      as<OCILobLocator>(src_locp, OCI_DTYPE_LOB) == nullptr) {
    return OCI_INVALID_HANDLE;
  }
  return guarded(errhp, [&]() -> sword {
    clear(errhp);
    if (src_offset < 1) {
      return fail(errhp, 24801, "ORA-24801: illegal parameter value in OCI lob function");
    }
    const std::string& src = src_locp->data;
    const size_t from = std::min<size_t>(src_offset - 1, src.size());
    const std::string part = src.substr(from, amount);
    return vek::oci8::write_at(svchp, errhp, *dst_locp, dst_offset, part);
  });
}

}  // extern "C"
