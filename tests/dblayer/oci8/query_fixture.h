// What the stream-query tests share: a query description over texts that live as long as the
// object.
#pragma once

#include <cctype>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vek/tq_wire_records.h"

namespace vek::test::query {

using Bytes = std::vector<unsigned char>;

// The bytes as a bytea literal of the database underneath, for fixture rows written beside the
// system.
inline std::string hex(const Bytes& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out = "'\\x";
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out + "'::bytea";
}

inline std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

struct Query {
  std::vector<std::string> column_texts;
  std::vector<std::string> table_texts;
  std::string where;
  std::string by;
  std::vector<char*> columns;
  std::vector<char*> tables;
  TQ_SQL_CONSTRUCT construct{};
  TQ_QUERYINFO info{};

  Query(std::vector<std::string> c, std::vector<std::string> t, std::string w = "",
        int32_t shape_types = 0, std::string b = "")
      : column_texts(std::move(c)), table_texts(std::move(t)), where(std::move(w)),
        by(std::move(b)) {
    for (std::string& s : column_texts) columns.push_back(s.data());
    for (std::string& s : table_texts) tables.push_back(s.data());
    construct.num_tables = static_cast<int32_t>(tables.size());
    construct.tables = tables.data();
    construct.where_clause = where.empty() ? nullptr : where.data();
    info.num_columns = static_cast<int32_t>(columns.size());
    info.columns = columns.data();
    info.construct = &construct;
    info.by_clause = by.empty() ? nullptr : by.data();
    info.final_word = shape_types;
  }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
};

}  // namespace vek::test::query
