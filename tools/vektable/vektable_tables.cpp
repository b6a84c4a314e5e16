// The table command's operations on business tables: describe and list, create, delete,
// truncate, rename, indexes, grant and revoke, views, multiversion views and DBMS
// statistics. Registrations are in vektable_registrations.cpp.
#include <strings.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "tools/vektable/vektable.h"

namespace vek::vektable {
namespace {

// Both codes go to error_pair from list_rows when its own checks refuse a name or value, before it
// opens a stream.
constexpr int kInvalidColumnValue = -41;
constexpr int kNotIdentifier = -322;
// Longest column name op_create_view accepts, for table and view columns alike: 258 characters
// pass, 259 are refused.
constexpr int kMaxViewName = 258;

// Lets a unique_ptr own the column array that TQ_table_describe hands back, so each return path in
// op_describe_or_list releases it. unique_ptr does not call the deleter for a null pointer.
struct DescriptionsFree {
  void operator()(TQ_COLUMN_DEF* c) const { TQ_table_free_descriptions(c); }
};
using Descriptions = std::unique_ptr<TQ_COLUMN_DEF, DescriptionsFree>;

struct StreamFree {
  void operator()(TQ_STREAM* st) const { TQ_stream_free(st); }
};
using Stream = std::unique_ptr<TQ_STREAM, StreamFree>;

// Type codes start at 1 while the array starts at 0, so code 1 reads kNames[0] and code 9 reads
// kNames[8]. The range test comes first and keeps the index inside the array; a new type needs
// both a name here and a larger upper bound.
const char* type_name(int32_t type) {
  static constexpr const char* kNames[] = {"TQ_SMALLINT", "TQ_INTEGER", "TQ_FLOAT",
                                           "TQ_DOUBLE",   "TQ_STRING",  "TQ_BLOB",
                                           "TQ_DATE",     "TQ_SHAPE",   "TQ_RASTER"};
  return type >= 1 && type <= 9 ? kNames[type - 1] : "INVALID INPUT";
}

// The known answers are padded to the same eight characters, so a column without a row ID still
// prints blanks of equal width.
const char* rowid_text(int32_t type) {
  switch (type) {
    case TQ_ROWID_VEK:
      return "VEK Set ";
    case TQ_ROWID_USER:
      return "USER Set";
    case TQ_ROWID_NONE:
      return "        ";
    default:
      return "INVALID TYPE";
  }
}

// strnlen stops at the size of the array, so a name that fills it with no terminator is still read
// within bounds.
std::string column_name(const TQ_COLUMN_DEF& c) {
  return std::string(c.column_name, strnlen(c.column_name, sizeof c.column_name));
}

// A nonzero quiet drops only the heading; the column lines and the closing blank line are printed
// either way.
void print_description(const Settings& s, const TQ_COLUMN_DEF* columns, int16_t count) {
  if (s.quiet == 0) {
    std::printf("\n");
    std::printf("Table %s:\n", s.table.c_str());
    std::printf("Column name             Attribute type   Null?      Length,DPs    RowID Column?\n");
    std::printf("%s\n", std::string(79, '-').c_str());
  }
  for (int16_t k = 0; k < count; ++k) {
    const TQ_COLUMN_DEF& c = columns[k];
    const std::string name = column_name(c);
    const char* nulls = c.nulls_allowed != 0 ? "NULL" : "NOT NULL";
    // Columns without decimal digits print the length alone. The wider gap in that format stands
    // in for the comma and three digits, so the row ID text starts in the same place in both
    // forms.
    if (c.decimal_digits != 0) {
      std::printf("%-23s %-12s     %-8s    %5d,%-3d    %s\n", name.c_str(), type_name(c.column_type),
                  nulls, c.size, c.decimal_digits, rowid_text(c.row_id_type));
    } else {
      std::printf("%-23s %-12s     %-8s    %5d        %s\n", name.c_str(), type_name(c.column_type),
                  nulls, c.size, rowid_text(c.row_id_type));
    }
  }
  std::printf(" \n");
}

// The value of -v as an SQL literal for a column of the given type; false when it is not a
// value of that type. Strings go quoted with every quote doubled, numbers as the number read.
bool literal(int32_t type, const std::string& value, std::string& out) {
  // Raster columns are compared as integers, just as print_value reads them.
  if (type == TQ_SMALLINT || type == TQ_INTEGER || type == TQ_RASTER) {
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an older error has to be
    // wiped first.
    errno = 0;
    const long v = std::strtol(value.c_str(), &end, 10);
    // An empty value needs its own test, because strtol then leaves end on the terminator as if
    // all had been read. The end test refuses trailing text such as 12x, and the explicit range
    // matters where long is wider than 32 bits.
    if (value.empty() || *end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX)
      return false;
    // The literal is rebuilt from the parsed number, not copied from the input, so "+007" becomes
    // 7.
    out = std::to_string(v);
    return true;
  }
  if (type == TQ_FLOAT || type == TQ_DOUBLE) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(value.c_str(), &end);
    // strtod also accepts words such as nan and inf, which have no plain numeric literal; isfinite
    // turns them away.
    if (value.empty() || *end != '\0' || errno != 0 || !std::isfinite(v)) return false;
    // Seventeen significant digits are enough to bring back the same double, so 0.1 is written as
    // 0.10000000000000001.
    out = format("%.17g", v);
    return true;
  }
  // Every type that is neither integer nor floating point arrives here and goes quoted. For a
  // string column, 'O'Neil' typed with its outer quotes first becomes O'Neil and then the literal
  // 'O''Neil'. The minimum length of 2 keeps a lone quote from counting as both the opening and
  // the closing one.
  std::string text = value;
  // A string given in single quotes is compared without them.
  if (type == TQ_STRING && text.size() >= 2 && text.front() == '\'' && text.back() == '\'')
    text = text.substr(1, text.size() - 2);
  out = "'";
  for (const char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  out += "'";
  return true;
}

// Shortens the text in place by moving the terminator left; a text of blanks only ends up empty.
void trim_right(char* text) {
  std::size_t n = std::strlen(text);
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\n' || text[n - 1] == '\t')) --n;
  text[n] = '\0';
}

// Prints one value of the fetched row; false after a getter failure (reported).
bool print_value(TQ_STREAM* stream, int16_t position, const TQ_COLUMN_DEF& c) {
  // Each getter leaves its result in rc and the value is printed only when that is zero. NULL and
  // failures are handled once, after the switch, so a new case should break instead of returning
  // after a getter call.
  int rc = 0;
  switch (c.column_type) {
    case TQ_SMALLINT: {
      int16_t v = 0;
      rc = TQ_stream_get_smallint(stream, position, &v);
      if (rc == 0) std::printf("%d\n", v);
      break;
    }
    case TQ_INTEGER:
    case TQ_RASTER: {
      int32_t v = 0;
      rc = TQ_stream_get_integer(stream, position, &v);
      if (rc == 0) std::printf("%d\n", v);
      break;
    }
    case TQ_FLOAT: {
      float v = 0;
      rc = TQ_stream_get_float(stream, position, &v);
      if (rc == 0) std::printf("%f\n", static_cast<double>(v));
      break;
    }
    case TQ_DOUBLE: {
      double v = 0;
      rc = TQ_stream_get_double(stream, position, &v);
      if (rc == 0) std::printf("%lf\n", v);
      break;
    }
    case TQ_STRING: {
      // Room for the described size plus a terminator; a zero or negative size still gives a
      // buffer of one byte.
      std::vector<char> v(static_cast<std::size_t>(c.size > 0 ? c.size : 0) + 1, '\0');
      rc = TQ_stream_get_string(stream, position, v.data());
      if (rc == 0) {
        // The last byte is set again after the call, so trim_right finds an end within the buffer
        // whatever the getter wrote there.
        v.back() = '\0';
        trim_right(v.data());
        std::printf("%s\n", v.data());
      }
      break;
    }
    case TQ_DATE: {
      TQ_DATETIME d{};
      rc = TQ_stream_get_date(stream, position, &d);
      if (rc == 0) {
        // The fields are copied one by one because local_date takes a std::tm and the getter fills
        // a TQ_DATETIME.
        std::tm t{};
        t.tm_sec = d.tm_sec;
        t.tm_min = d.tm_min;
        t.tm_hour = d.tm_hour;
        t.tm_mday = d.tm_mday;
        t.tm_mon = d.tm_mon;
        t.tm_year = d.tm_year;
        t.tm_wday = d.tm_wday;
        t.tm_yday = d.tm_yday;
        t.tm_isdst = d.tm_isdst;
        std::printf("%s\n", local_date(t).c_str());
      }
      break;
    }
    // Blob contents are not fetched; a placeholder is printed, and the early return skips the rc
    // handling below.
    case TQ_BLOB:
      std::printf("<BLOB data>\n");
      return true;
    case TQ_SHAPE: {
      // A shape column can come through the stream as a blob or as an integer, and the table's
      // description does not tell which. The stream's own description decides; if that call fails,
      // the value is read as an integer.
      TQ_COLUMN_DEF described{};
      if (TQ_stream_describe_column(stream, position, &described) == 0 &&
          described.column_type == TQ_BLOB) {
        std::printf("<Shape data>\n");
        return true;
      }
      int32_t v = 0;
      rc = TQ_stream_get_integer(stream, position, &v);
      if (rc == 0) std::printf("%d\n", v);
      break;
    }
    default:
      return true;
  }
  // NULL is a normal value here, not a failure, so the listing goes on with the next column.
  if (rc == TQ_NULL_VALUE) {
    std::printf("NULL\n");
    return true;
  }
  if (rc != 0) {
    stream_error(stream, rc, "fail to list column value");
    return false;
  }
  return true;
}

// Lists the rows where one column equals the given value. The checks run first, then the statement
// is built, and only then is a stream opened, so bad input is refused without running a query.
// With no value given it prints a blank line and succeeds.
int list_rows(Settings& s, const TQ_COLUMN_DEF* columns, int16_t count) {
  std::printf(" \n");
  if (s.value.empty()) return 0;
  const TQ_COLUMN_DEF* key = nullptr;
  // The match ignores case and stops at the first hit. The statement later uses the name from the
  // description, not the spelling the user typed.
  for (int16_t k = 0; k < count && key == nullptr; ++k) {
    if (strcasecmp(column_name(columns[k]).c_str(), s.column.c_str()) == 0) key = &columns[k];
  }
  if (key == nullptr) {
    error_pair(TQ_COLUMN_NOEXIST, format("list: no column %s in table %s", s.column.c_str(),
                                         s.table.c_str()));
    return 1;
  }
  // The statement names only identifiers; the value travels as a checked literal.
  if (!is_table_name(s.table)) {
    error_pair(kNotIdentifier, format("list: %s is not a table name", s.table.c_str()));
    return 1;
  }
  // Columns are named one by one in description order instead of using a star, so that stream
  // position k + 1 belongs to columns[k] in the fetch loop.
  std::string sql = "SELECT ";
  for (int16_t k = 0; k < count; ++k) {
    const std::string name = column_name(columns[k]);
    if (!is_identifier(name, 31)) {
      error_pair(kNotIdentifier, format("list: %s is not a column name", name.c_str()));
      return 1;
    }
    sql += (k == 0 ? "" : ", ") + name;
  }
  std::string value;
  if (!literal(key->column_type, s.value, value)) {
    error_pair(kInvalidColumnValue, format("list: %s is not a value of column %s",
                                           s.value.c_str(), column_name(*key).c_str()));
    return 1;
  }
  // For a table roads with columns id and name, column ID and value 7, the result is SELECT id,
  // name FROM roads WHERE id = 7.
  sql += " FROM " + s.table + " WHERE " + column_name(*key) + " = " + value;

  TQ_STREAM* raw = nullptr;
  if (const int rc = TQ_stream_create(s.connection, &raw); rc != 0) {
    // No stream exists at this point, so the error is reported without one; later failures pass
    // raw.
    stream_error(nullptr, rc, "Cannot create a stream");
    return 1;
  }
  // From here the stream is freed on every return, including the one in the middle of a row when
  // print_value fails.
  Stream stream(raw);
  if (const int rc = TQ_stream_prepare_sql(raw, sql.c_str()); rc != 0) {
    stream_error(raw, rc, format("fail to prepare '%s'", sql.c_str()));
    return 1;
  }
  if (const int rc = TQ_stream_execute(raw); rc != 0) {
    stream_error(raw, rc, "fail to execute an initialized stream");
    return 1;
  }
  long rows = 0;
  for (int rc; (rc = TQ_stream_fetch(raw)) == 0;) {
    ++rows;
    for (int16_t k = 0; k < count; ++k) {
      std::printf("%-20s: ", column_name(columns[k]).c_str());
      // Stream positions count from 1, the column array from 0.
      if (!print_value(raw, static_cast<int16_t>(k + 1), columns[k])) return 1;
    }
    std::printf("\n");
  }
  // Frees the stream before the summary is printed; raw must not be used after this.
  stream.reset();
  if (rows > 0) {
    std::printf("%ld rows selected. \n", rows);
  } else {
    std::printf("no rows selected \n");
  }
  return 0;
}

// Turns a server result into a yes or no for the operations: zero passes silently, anything else
// is reported through server_error and gives false, on which the callers return 1.
bool report(const Settings& s, int rc, const std::string& message, int extra_code = 0) {
  if (rc == 0) return true;
  server_error(s, rc, message, extra_code);
  return false;
}

// Splits a comma list into trimmed names.
std::vector<std::string> split_names(const std::string& list) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The test is <= so that the piece after a trailing comma is also taken: "a," gives "a" and an
  // empty name. Empty pieces are kept, so an empty list yields one empty name and not an empty
  // vector.
  while (start <= list.size()) {
    std::size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    std::string name = list.substr(start, end - start);
    const std::size_t first = name.find_first_not_of(" \t");
    const std::size_t last = name.find_last_not_of(" \t");
    out.push_back(first == std::string::npos ? "" : name.substr(first, last - first + 1));
    start = end + 1;
  }
  return out;
}

}  // namespace

// Describe and list both start from the server's column descriptions. Only after a successful
// describe does the owner take the array; print_description and list_rows borrow it and must not
// free it.
int op_describe_or_list(Settings& s) {
  int16_t count = 0;
  TQ_COLUMN_DEF* raw = nullptr;
  const int rc = TQ_table_describe(s.connection, s.table.c_str(), &count, &raw);
  if (!report(s, rc, "Describing Table.")) return 1;
  Descriptions columns(raw);
  if (s.op == kDescribe) {
    print_description(s, raw, count);
    return 0;
  }
  return list_rows(s, raw, count);
}

int op_create(Settings& s) {
  int32_t id = 0;
  // Stays false when the DBMS id cannot be read, so parse_column_definitions is told true only for
  // a known id of 2, 7 or 8.
  const bool st_types = TQS_get_dbms_id(s.connection, &id) == 0 && (id == 2 || id == 7 || id == 8);
  std::vector<TQ_COLUMN_DEF> columns;
  // The size limit protects the cast to int16_t in the create call, which would otherwise pass a
  // wrong column count.
  if (!parse_column_definitions(s.coldefs, st_types, columns) || columns.size() > INT16_MAX) {
    std::fputs("\tError: Incorrect column definition specification.\n", stderr);
    return 1;
  }
  const int rc = TQ_table_create(s.connection, s.table.c_str(), static_cast<int16_t>(columns.size()),
                                 columns.data(), s.keyword_given ? s.keyword.c_str() : nullptr);
  if (!report(s, rc, format("Cannot create table %s.", s.table.c_str()))) return 1;
  std::printf("Successfully created table %s.\n", s.table.c_str());
  return 0;
}

int op_delete(Settings& s) {
  const char* table = s.table.c_str();
  // The permissions call serves as an existence test before the question is asked; the mask itself
  // is not used. Only TQ_TABLE_NOEXIST changes the course, and any other result goes on to the
  // normal prompt. A nonzero no_verify skips both the test and the prompt.
  if (s.no_verify == 0) {
    int32_t mask = 0;
    const int rc = TQ_table_get_permissions(s.connection, table, &mask);
    if (rc == TQ_TABLE_NOEXIST) {
      server_error(s, rc, format("Unable to delete table %s.", table));
      std::printf("Will continue trying to delete any metadata about the table.\n");
      // Declining here returns 1, since the missing table has already been reported as an error,
      // while declining the normal prompt below returns 0.
      if (!confirm(s, "")) return 1;
      const int drc = TQ_table_delete(s.connection, table);
      // The table is already known to be missing, so the same answer from the delete call counts
      // as success.
      if (drc == 0 || drc == TQ_TABLE_NOEXIST) return 0;
      server_error(s, drc, format("Unable to delete table %s.", table));
      return 1;
    }
    if (!confirm(s, format("Delete table %s! ", table))) {
      std::printf("Table %s has not been deleted.\n", table);
      return 0;
    }
  }
  if (!report(s, TQ_table_delete(s.connection, table), format("Unable to delete table %s.", table)))
    return 1;
  std::printf("Successfully deleted table %s.\n", table);
  return 0;
}

// A refused confirmation is a normal outcome and returns 0, as in the rename and index deletion
// below; only a server failure returns 1.
int op_truncate(Settings& s) {
  const char* table = s.table.c_str();
  if (!confirm(s, format("Truncate table %s!\n", table))) {
    std::printf("Table %s has not been truncated.\n", table);
    return 0;
  }
  const int rc = TQ_table_truncate(s.connection, table);
  if (!report(s, rc, format("Unable to truncate table %s.", table))) return 1;
  std::printf("Successfully truncated table %s.\n", table);
  return 0;
}

int op_rename(Settings& s) {
  const char* table = s.table.c_str();
  const char* to = s.new_name.c_str();
  if (!confirm(s, format("Rename table %s to %s.\n", table, to))) {
    std::printf("Table %s has not been renamed to %s.\n", table, to);
    return 0;
  }
  if (!report(s, TQ_table_rename(s.connection, table, to),
              format("Unable to rename table %s to %s.", table, to)))
    return 1;
  // Quiet silences the success line only; report has already dealt with failures.
  if (s.quiet == 0) std::printf("Table %s successfully renamed to %s.\n", table, to);
  return 0;
}

// The column list is passed on as one string, exactly as given, unlike in op_create_view, which
// splits it. The keyword goes as null when none was given.
int op_create_index(Settings& s) {
  const int rc =
      TQ_table_create_index(s.connection, s.table.c_str(), s.column.c_str(), s.unique ? 1 : 0, 1,
                            s.index.c_str(), s.keyword_given ? s.keyword.c_str() : nullptr);
  if (!report(s, rc, format("Cannot create index \"%s\"", s.index.c_str()))) return 1;
  std::printf("Successfully created index.\n");
  return 0;
}

int op_delete_index(Settings& s) {
  const char* index = s.index.c_str();
  if (!confirm(s, format("Delete index %s. ", index))) {
    std::printf("Index %s has not been deleted.\n", index);
    return 0;
  }
  const int rc =
      TQ_table_delete_index(s.connection, s.table_given ? s.table.c_str() : nullptr, index);
  if (!report(s, rc, format("Cannot delete index \"%s\"", index))) return 1;
  std::printf("Successfully deleted index.\n");
  return 0;
}

// Any operation other than kGrant is treated as a revoke, so the dispatcher must send only these
// two here. The inherit setting matters for a grant alone.
int op_grant_or_revoke(Settings& s) {
  const char* table = s.table.c_str();
  if (s.op == kGrant) {
    const int rc = TQ_table_grant_access(s.connection, table, s.privileges, s.inherit ? 1 : 0,
                                         s.grantee.c_str());
    if (!report(s, rc, format("Unable to grant permissions on table %s.", table))) return 1;
    if (s.quiet == 0) std::printf("Permissions successfully granted on table %s.\n", table);
    return 0;
  }
  const int rc = TQ_table_revoke_access(s.connection, table, s.privileges, s.grantee.c_str());
  if (!report(s, rc, format("Unable to revoke permissions on table %s.\n", table))) return 1;
  if (s.quiet == 0) std::printf("Permissions successfully revoked on table %s.\n", table);
  return 0;
}

// Checks names, counts and the where clause first, then fills the SQL construct and calls the
// server. The construct and the pointer arrays borrow text from local strings, so those must
// outlive the create call.
int op_create_view(Settings& s) {
  const std::vector<std::string> table_columns = split_names(s.column);
  const std::vector<std::string> view_columns =
      s.view_columns_given ? split_names(s.view_columns) : std::vector<std::string>{};
  const std::vector<std::string> tables = split_names(s.table);
  for (const auto* list : {&table_columns, &view_columns}) {
    for (const std::string& name : *list) {
      if (name.size() > kMaxViewName) {
        error_pair(TQ_INVALID_ARGUMENT, format("create_view: the column name %s is longer "
                                               "than %d characters", name.c_str(), kMaxViewName));
        return 1;
      }
    }
  }
  // The limits keep the later casts to 32-bit counts from changing the numbers.
  if (table_columns.size() > INT16_MAX || view_columns.size() > INT16_MAX ||
      tables.size() > INT32_MAX) {
    error_pair(TQ_INVALID_ARGUMENT, "create_view: too many names");
    return 1;
  }
  // The client's condition goes inside the statement the server builds: one expression only.
  if (s.where_given && !is_one_expression(s.where)) {
    error_pair(TQ_INVALID_SQL, format("create_view: the where clause \"%s\" is not one "
                                      "expression", s.where.c_str()));
    return 1;
  }
  TQ_SQL_CONSTRUCT* construct = nullptr;
  if (const int rc = TQ_sql_construct_alloc(static_cast<int32_t>(tables.size()), &construct);
      rc != 0) {
    error_pair(rc, "Can't allocate SQL constructor");
    return 1;
  }
  // Takes over the construct at once, so the table name check below can return early without
  // leaking it.
  std::unique_ptr<TQ_SQL_CONSTRUCT, void (*)(TQ_SQL_CONSTRUCT*)> owner(construct,
                                                                       TQ_sql_construct_free);
  for (std::size_t k = 0; k < tables.size(); ++k) {
    // The added 1 is the terminator, which must fit in the entry and is copied along with the
    // name. A name of exactly TQ_CONSTRUCT_TABLE_ROOM characters is therefore refused.
    if (tables[k].size() + 1 > TQ_CONSTRUCT_TABLE_ROOM) {
      error_pair(TQ_INVALID_ARGUMENT, format("create_view: the table name %s is longer than %d "
                                             "characters", tables[k].c_str(),
                                             TQ_CONSTRUCT_TABLE_ROOM - 1));
      return 1;
    }
    std::memcpy(construct->tables[k], tables[k].c_str(), tables[k].size() + 1);
  }
  // A local copy gives the writable char pointer that the construct wants without exposing the
  // settings.
  std::string where = s.where;
  construct->where_clause = s.where_given ? where.data() : nullptr;
  std::vector<char*> tcols;
  std::vector<std::string> tcol_text = table_columns;
  // The pointers are taken once the copied vector is complete. Adding to it or changing its
  // strings after this could move the text and leave the pointers dangling; the view columns below
  // follow the same rule.
  for (std::string& t : tcol_text) tcols.push_back(t.data());
  std::vector<char*> vcols;
  std::vector<std::string> vcol_text = view_columns;
  for (std::string& t : vcol_text) vcols.push_back(t.data());
  const int rc = TQ_table_create_view(s.connection, s.new_name.c_str(),
                                      static_cast<int32_t>(vcols.size()),
                                      static_cast<int32_t>(tcols.size()),
                                      vcols.empty() ? nullptr : vcols.data(), tcols.data(), construct);
  // The clause belongs to a local string, not to the construct. Clearing the pointer keeps the
  // free function from touching it, and it has to happen here because locals are destroyed in
  // reverse order, so the string is gone before the owner runs.
  construct->where_clause = nullptr;
  // TQ_COLUMN_NOEXIST travels along as the extra code for server_error; the other operations leave
  // it at 0.
  if (!report(s, rc, format("Unable to create view %s", s.new_name.c_str()), TQ_COLUMN_NOEXIST))
    return 1;
  std::printf("Successfully created view %s.\n", s.new_name.c_str());
  return 0;
}

int op_create_mv_view(Settings& s) {
  const char* table = s.table.c_str();
  const char* view = s.new_name.c_str();
  const int rc = TQ_table_create_mv_view(s.connection, table, view);
  if (!report(s, rc, format("Unable to create MV view %s for table %s.", view, table))) return 1;
  std::printf("Successfully created MV view %s for table %s.\n", view, table);
  return 0;
}

int op_delete_mv_view(Settings& s) {
  const char* table = s.table.c_str();
  if (!confirm(s, format("Delete MV view for table %s?\n", table))) {
    std::printf("MV View not created deleted for table %s.\n", table);
    return 0;
  }
  const int rc = TQ_table_delete_mv_view(s.connection, table);
  if (!report(s, rc, format("Unable to delete MV view for table %s.", table))) return 1;
  std::printf("Successfully deleted MV view for table %s.\n", table);
  return 0;
}

// Builds a bit mask of the tables to update, makes one server call, then reports what was covered.
// The same mask bits later choose the failure text and the success lines, so the letters, bits and
// messages must be changed together.
int op_update_dbms_stats(Settings& s) {
  const char* table = s.table.c_str();
  int32_t mask = 0;
  if (s.stats_keyword_given) {
    // Letters combine in any order and repeats do no harm: "adf" gives 2 + 4 + 16 = 22. An unknown
    // letter ends the operation before the server is called.
    for (const char c : s.stats_keyword) {
      switch (c) {
        case 'a':
          mask |= 2;
          break;
        case 'd':
          mask |= 4;
          break;
        case 'f':
          mask |= 16;
          break;
        case 'b':
          mask |= 32;
          break;
        case 'r':
          mask |= 64;
          break;
        default:
          std::fprintf(stderr, "\n\tError: Unable to update DBMS statistics on table %s.", table);
          std::fputs("\n\tValid keyword options are adfrb.\n", stderr);
          std::fputs("\ta = adds table.\n", stderr);
          std::fputs("\td = deletes table.\n", stderr);
          std::fputs("\tf = feature table.\n", stderr);
          std::fputs("\tr = raster tables.\n", stderr);
          std::fputs("\tb = business table.\n\n", stderr);
          return 1;
      }
    }
  } else {
    // With neither letters nor an index, 126 sets every bit from 2 to 64, which covers all the
    // letters above. With an index named, no table bit is set by default.
    mask = s.index_given ? 0 : 126;
  }
  // ALL in any case means every index, any other name a single one. Both flags are false when no
  // index was given, which selects the plain table messages.
  const bool all = s.index_given && strcasecmp(s.index.c_str(), "ALL") == 0;
  const bool one = s.index_given && !all;
  const int rc = TQ_table_update_dbms_stats(s.connection, table,
                                            s.index_given ? s.index.c_str() : nullptr,
                                            s.mode_given ? s.mode.c_str() : nullptr, mask);
  if (rc != 0) {
    std::string message;
    if (one) {
      message = format("Unable to update DBMS statistics on index %s.", s.index.c_str());
    } else if (all) {
      message = "Unable to update DBMS statistics on all indexes.";
    } else if ((mask & 32) != 0) {
      message = format("Unable to update DBMS statistics on table %s.", table);
    } else {
      message = "Unable to update DBMS statistics on support tables.";
    }
    server_error(s, rc, message);
    // The hint about valid modes depends on the DBMS, and appears only when the server rejected an
    // argument.
    if (rc == TQ_INVALID_ARGUMENT && s.dbms_id == 1)
      std::fputs("\n\tValid modes are COMPUTE or ESTIMATE.\n", stderr);
    if (rc == TQ_INVALID_ARGUMENT && s.dbms_id == 2)
      std::fputs("\n\tValid modes are LOW or MEDIUM or HIGH or DISTRIBUTIONS or DROP or "
                 "RESOLUTION or SPECIFIC or ROUTINE or FUNCTION or PROCEDURE.\n",
                 stderr);
    return 1;
  }
  // Leaving here also saves the registration lookup, which serves the messages alone.
  if (s.quiet != 0) return 0;
  // What the table has decides which support tables the messages name.
  bool multiversion = true;
  // The three flags stay true if no registration structure can be created, so messages then follow
  // the mask alone. If the lookup itself fails, all three turn false and no support table is
  // named.
  bool layer = true;
  bool raster = true;
  TQ_REGINFO* reg = nullptr;
  if (TQ_reginfo_create(&reg) == 0) {
    if (TQ_registration_get_info(s.connection, table, reg) == 0) {
      multiversion = (reg->object_flags & TQ_REG_MULTIVERSION) != 0;
      layer = (reg->object_flags & TQ_REG_LAYER_TABLE) != 0;
      raster = (reg->object_flags & TQ_REG_RASTER_COLUMN) != 0;
    } else {
      multiversion = layer = raster = false;
    }
    TQ_reginfo_free(reg);
  }
  // A single index gets one line, whatever the mask holds.
  if (one) {
    std::printf("DBMS statistics on index %s updated.\n", s.index.c_str());
    return 0;
  }
  if (all) {
    // The business table line needs only its mask bit; the support table lines also need the table
    // to have that feature. With letters "af" on a multiversion table without a layer, the mask is
    // 18 and only the adds line is printed.
    if ((mask & 32) != 0) std::printf("DBMS statistics for all indexes on table %s updated.\n", table);
    if ((mask & 2) != 0 && multiversion)
      std::printf("DBMS statistics for all indexes on the adds table updated.\n");
    if ((mask & 4) != 0 && multiversion)
      std::printf("DBMS statistics for all indexes on the deletes table updated.\n");
    if ((mask & 16) != 0 && layer) {
      std::printf("DBMS statistics for all indexes on the feature table updated.\n");
      if (s.dbms_id == 5)
        std::printf("DBMS statistics for all indexes on the spatial index table updated.\n");
    }
    if ((mask & 64) != 0 && raster)
      std::printf("DBMS statistics for all indexes on raster tables updated.\n");
    return 0;
  }
  // Same rules as for all indexes. With the default mask of 126 and a failed registration lookup,
  // only this line is printed.
  if ((mask & 32) != 0) std::printf("DBMS statistics for table %s updated.\n", table);
  if ((mask & 2) != 0 && multiversion) std::printf("DBMS statistics for the adds table updated.\n");
  if ((mask & 4) != 0 && multiversion)
    std::printf("DBMS statistics for the deletes table updated.\n");
  if ((mask & 16) != 0 && layer) {
    std::printf("DBMS statistics for the feature table updated.\n");
    if (s.dbms_id == 5) std::printf("DBMS statistics for the spatial index table updated.\n");
  }
  if ((mask & 64) != 0 && raster) std::printf("DBMS statistics for raster tables updated.\n");
  return 0;
}

}  // namespace vek::vektable
