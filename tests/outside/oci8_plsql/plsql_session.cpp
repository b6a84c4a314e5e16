// Test session for PL/SQL through the call interface.
#include "tests/outside/oci8_plsql/plsql_session.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

namespace vek::test {

// Runs PL/SQL blocks, DDL and queries over one OCI session and turns every result into text or
// NULL. The helpers at the top load a file and cut a script into statements, and sql() feeds those
// one by one to block(), which does all the database work: prepare, bind by name, execute, then
// either fetch rows or read the bind buffers back. Errors leave block() as an Outcome holding the
// Oracle number and message, so a test can assert on an expected failure.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Looks only at the last slash. "END;\n/\n" becomes "END;\n", while a text whose last slash
// directly follows a non-space character comes back unchanged.
std::string without_terminator(std::string text) {
  const size_t slash = text.rfind('/');
  if (slash != std::string::npos && slash > 0 && std::isspace(static_cast<unsigned char>(text[slash - 1])) != 0) {
    text.resize(slash);
  }
  return text;
}

std::vector<std::string> script_statements(const std::string& script) {
  std::vector<std::string> out;
  std::string cur;
  auto flush = [&] {
    // Leading white space is cut and blank pieces are dropped, so "a;; b;" gives "a" and "b" and a
    // trailing semicolon adds no empty statement.
    const size_t b = cur.find_first_not_of(" \t\r\n");
    if (b != std::string::npos) out.push_back(cur.substr(b));
    cur.clear();
  };
  for (size_t i = 0; i < script.size(); ++i) {
    const char c = script[i];
    if (c == '-' && i + 1 < script.size() && script[i + 1] == '-') {
      while (i < script.size() && script[i] != '\n') ++i;
      // The skip loop stops on the newline and the for loop then steps over it, so one is put back
      // here to keep the words on either side apart.
      cur += '\n';
    } else if (c == '\'' || c == '"') {
      // A literal is copied whole, so semicolons and dashes inside it don't count. A doubled quote
      // needs no special case: 'it''s' is read as two literals side by side and copied unchanged.
      // An unclosed literal runs to the end of the script.
      const size_t end = script.find(c, i + 1);
      const size_t stop = end == std::string::npos ? script.size() : end + 1;
      cur.append(script, i, stop - i);
      i = stop - 1;
    } else if (c == ';') {
      flush();
    } else {
      cur += c;
    }
  }
  flush();
  return out;
}

namespace {

constexpr sb4 kTextSize = 4001;
constexpr ub4 kTableSize = 64;

// Reads the first record of the error handle, so it has to run before another OCI call reuses that
// handle. If no record can be read, the code stays 0 and the text empty.
OracleFailure failure_of(OCIError* err) {
  OracleFailure f;
  sb4 code = 0;
  text buf[2048] = {0};
  if (OCIErrorGet(err, 1, nullptr, &code, buf, sizeof buf, OCI_HTYPE_ERROR) == OCI_SUCCESS) {
    f.code = code;
    f.text = reinterpret_cast<char*>(buf);
    while (!f.text.empty() && f.text.back() == '\n') f.text.pop_back();
  }
  return f;
}

// A statement handle freed with the object.
struct Statement {
  explicit Statement(OCIEnv* env) { OCIHandleAlloc(env, reinterpret_cast<dvoid**>(&h), OCI_HTYPE_STMT, 0, nullptr); }
  ~Statement() { OCIHandleFree(h, OCI_HTYPE_STMT); }
  // The destructor frees the handle, so a copy would free it twice.
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  OCIStmt* h = nullptr;
};

// The buffers of one bind, which live until the execute has written them back.
struct BindBuffer {
  sb4 integer = 0;
  double real = 0;
  std::vector<char> chars;
  std::vector<sb4> elements;
  std::vector<sb2> element_inds;
  ub4 count = 0;
  sb2 ind = 0;
};

// Fifteen significant digits hide binary rounding: 0.1 prints as "0.1" and 2.0 as "2", which lets
// tests compare plain text.
std::string number_text(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

}  // namespace

PlsqlSession::PlsqlSession(const std::string& user, const std::string& password) : oci_(user, password) {
  if (oci_.status() != OCI_SUCCESS) ADD_FAILURE() << "logon of " << user << ": " << oci_.message();
}

Outcome PlsqlSession::block(const std::string& sql, const std::vector<BindValue>& binds) {
  Outcome out;
  Statement st(oci_.env);
  if (OCIStmtPrepare(st.h, oci_.err, reinterpret_cast<const text*>(sql.data()), static_cast<ub4>(sql.size()),
                     OCI_NTV_SYNTAX, OCI_DEFAULT) != OCI_SUCCESS) {
    out.error = failure_of(oci_.err);
    return out;
  }
  // OCI keeps the addresses of these buffers from bind to execute. Each buffer is allocated
  // separately so that growing the vector doesn't move it.
  std::vector<std::unique_ptr<BindBuffer>> bufs;
  for (const BindValue& b : binds) {
    auto& buf = *bufs.emplace_back(std::make_unique<BindBuffer>());
    buf.ind = b.value ? sb2{0} : sb2{-1};
    const std::string name = ":" + b.name;
    OCIBind* handle = nullptr;
    sword rc = OCI_ERROR;
    auto by_name = [&](void* v, sb4 size, ub2 type, void* ind, ub4 max, ub4* cur) {
      return OCIBindByName(st.h, &handle, oci_.err, reinterpret_cast<const text*>(name.data()),
                           static_cast<sb4>(name.size()), v, size, type, ind, nullptr, nullptr, max, cur,
                           OCI_DEFAULT);
    };
    switch (b.type) {
      case BindType::kInteger:
        buf.integer = b.value ? static_cast<sb4>(std::atol(b.value->c_str())) : 0;
        rc = by_name(&buf.integer, sizeof buf.integer, SQLT_INT, &buf.ind, 0, nullptr);
        break;
      case BindType::kDouble:
        buf.real = b.value ? std::atof(b.value->c_str()) : 0;
        rc = by_name(&buf.real, sizeof buf.real, SQLT_FLT, &buf.ind, 0, nullptr);
        break;
      case BindType::kText:
        buf.chars.assign(kTextSize, '\0');
        // At most 4000 bytes are copied into the 4001-byte buffer, so the zero fill always leaves
        // the terminator that SQLT_STR needs.
        if (b.value) std::memcpy(buf.chars.data(), b.value->data(), std::min<size_t>(b.value->size(), kTextSize - 1));
        rc = by_name(buf.chars.data(), kTextSize, SQLT_STR, &buf.ind, 0, nullptr);
        break;
      case BindType::kIntegerTable: {
        // A NULL table is sent as an empty one. The braces are cut off by position: "{1,2,3}" has
        // 7 characters, so 5 are kept from index 1, giving "1,2,3".
        std::string list = b.value.value_or("{}");
        list = list.substr(1, list.size() >= 2 ? list.size() - 2 : 0);
        std::stringstream ss(list);
        for (std::string item; std::getline(ss, item, ',');) {
          buf.elements.push_back(static_cast<sb4>(std::atol(item.c_str())));
        }
        // The count is taken before the resize: "{1,2,3}" sends count 3 in an array with 64 slots,
        // which leaves the block room to add elements. The execute writes the new count back here.
        buf.count = static_cast<ub4>(buf.elements.size());
        buf.elements.resize(kTableSize);
        buf.element_inds.assign(kTableSize, 0);
        rc = by_name(buf.elements.data(), sizeof(sb4), SQLT_INT, buf.element_inds.data(), kTableSize, &buf.count);
        break;
      }
    }
    if (rc != OCI_SUCCESS) {
      out.error = failure_of(oci_.err);
      return out;
    }
  }
  ub2 type = 0;
  OCIAttrGet(st.h, OCI_HTYPE_STMT, &type, nullptr, OCI_ATTR_STMT_TYPE, oci_.err);
  // A query executes with 0 iterations because its output columns are defined only afterwards;
  // other statements need 1 to run at all. OCI_DEFAULT doesn't commit, so changes stay in the open
  // transaction unless the statement itself ends it.
  const sword rc = OCIStmtExecute(oci_.svc, st.h, oci_.err, type == OCI_STMT_SELECT ? 0 : 1, 0, nullptr, nullptr,
                                  OCI_DEFAULT);
  if (rc != OCI_SUCCESS && rc != OCI_SUCCESS_WITH_INFO) {
    out.error = failure_of(oci_.err);
    return out;
  }
  out.ok = true;
  if (type == OCI_STMT_SELECT) {
    ub4 ncols = 0;
    OCIAttrGet(st.h, OCI_HTYPE_STMT, &ncols, nullptr, OCI_ATTR_PARAM_COUNT, oci_.err);
    std::vector<std::vector<char>> cols(ncols, std::vector<char>(kTextSize));
    std::vector<sb2> inds(ncols);
    for (ub4 c = 0; c < ncols; ++c) {
      OCIDefine* d = nullptr;
      OCIDefineByPos(st.h, &d, oci_.err, c + 1, cols[c].data(), kTextSize, SQLT_STR, &inds[c], nullptr, nullptr,
                     OCI_DEFAULT);
    }
    for (;;) {
      const sword f = OCIStmtFetch(st.h, oci_.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT);
      if (f == OCI_NO_DATA) break;
      if (f != OCI_SUCCESS && f != OCI_SUCCESS_WITH_INFO) {
        out.ok = false;
        out.error = failure_of(oci_.err);
        return out;
      }
      auto& row = out.rows.emplace_back();
      for (ub4 c = 0; c < ncols; ++c) {
        row.push_back(inds[c] == -1 ? std::nullopt : std::optional<std::string>(cols[c].data()));
      }
    }
    if (!out.rows.empty()) out.values = out.rows.front();
    return out;
  }
  for (size_t i = 0; i < binds.size(); ++i) {
    const BindBuffer& buf = *bufs[i];
    // Tables are tested before the indicator: a table bind passes element_inds to OCI and not ind,
    // so ind would still be -1 for a table sent as NULL, even after the block filled it.
    if (binds[i].type == BindType::kIntegerTable) {
      std::string list = "{";
      for (ub4 k = 0; k < buf.count; ++k) {
        if (k > 0) list += ",";
        list += buf.element_inds[k] == -1 ? "NULL" : std::to_string(buf.elements[k]);
      }
      out.values.emplace_back(list + "}");
    } else if (buf.ind == -1) {
      out.values.emplace_back(std::nullopt);
    } else if (binds[i].type == BindType::kInteger) {
      out.values.emplace_back(std::to_string(buf.integer));
    } else if (binds[i].type == BindType::kDouble) {
      out.values.emplace_back(number_text(buf.real));
    } else {
      out.values.emplace_back(std::string(buf.chars.data()));
    }
  }
  return out;
}

Outcome PlsqlSession::sql(const std::string& script) {
  Outcome out;
  // A script without statements never enters the loop and counts as a success.
  out.ok = true;
  for (const std::string& s : script_statements(script)) {
    out = block(s, {});
    if (!out.ok) return out;
  }
  return out;
}

}  // namespace vek::test
