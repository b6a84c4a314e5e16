// LONG RAW values in pieces (binds without callbacks, dynamic defines) and LOB locators:
// streaming reads, writes at an offset into locked rows only, copies, and TO_LOB.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/outside/oci8/oci_fixture.h"
#include "tests/outside/oci8/oci_statement.h"
#include "tests/support/test_support.h"

namespace vek::test {
namespace {

// A LOB locator descriptor, allocated empty and freed with the object.
struct Locator {
  explicit Locator(OciSession& s) {
    EXPECT_EQ(OCIDescriptorAlloc(s.env, reinterpret_cast<dvoid**>(&h), OCI_DTYPE_LOB, 0, nullptr),
              OCI_SUCCESS);
    ub4 empty = 0;
    // Setting this attribute makes the new locator an empty LOB; a later select that defines into
    // h points it at a row's value.
    EXPECT_EQ(OCIAttrSet(h, OCI_DTYPE_LOB, &empty, 0, OCI_ATTR_LOBEMPTY, s.err), OCI_SUCCESS);
  }
  ~Locator() { OCIDescriptorFree(h, OCI_DTYPE_LOB); }
  // The destructor frees h, so a copy would free the same descriptor twice.
  Locator(const Locator&) = delete;
  Locator& operator=(const Locator&) = delete;
  OCILobLocator* h = nullptr;
};

// The i * 7 term alone repeats every 256 bytes; i / 251 shifts each stretch, so byte 0 is 0 but
// byte 256 is 1. Pieces that are swapped, repeated or dropped therefore show up in a comparison.
std::string pattern(size_t n) {
  std::string v(n, '\0');
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return v;
}

class Lobs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(s.status(), OCI_SUCCESS) << s.message();
    // The results of the drops are ignored, because on a first run the tables do not exist.
    // lob_scratch is dropped here although one test creates it itself, so that its leftovers do
    // not break the next run.
    s.exec("DROP TABLE lob_rows");
    s.exec("DROP TABLE lob_scratch");
    s.exec("DROP TABLE long_rows");
    ASSERT_EQ(s.exec("CREATE TABLE lob_rows (id INTEGER, b BLOB)"), 0) << s.message();
    ASSERT_EQ(s.exec("CREATE TABLE long_rows (id INTEGER, data LONG RAW)"), 0) << s.message();
  }
  // Ends whatever transaction a test left open, also after a failed assertion, so its row locks do
  // not outlast it.
  void TearDown() override { s.exec("ROLLBACK"); }

  // Inserts a row with an empty BLOB; its row id comes back through RETURNING ROWID INTO.
  std::string insert_empty(int id) {
    Prepared ins(
        s, "INSERT INTO lob_rows (id, b) VALUES (:id, EMPTY_BLOB()) RETURNING ROWID INTO :rid");
    // A row id is 18 characters, and SQLT_STR adds the terminating zero.
    char rid[19] = {0};
    ins.bind(":id", &id, sizeof id, SQLT_INT);
    ins.bind(":rid", rid, sizeof rid, SQLT_STR);
    EXPECT_EQ(ins.run(1), OCI_SUCCESS) << s.message();
    return rid;
  }
  // Selects row id's BLOB into loc; gives the execute's status.
  sword select_into(Locator& loc, int id, bool for_update) {
    Prepared q(s, std::string("SELECT b FROM lob_rows WHERE id = :id") +
                      (for_update ? " FOR UPDATE" : ""));
    q.bind(":id", &id, sizeof id, SQLT_INT);
    q.define(1, &loc.h, 0, SQLT_BLOB);
    // One iteration executes and fetches the first row together, so loc is filled without a
    // separate fetch. The statement ends here, but the caller goes on using the locator.
    return q.run(1);
  }
  // Writes all the bytes in one piece. Offsets count from 1, so 1 is the first byte of the LOB. A
  // write succeeds just when this transaction holds the row's lock, hence for_update in
  // select_into.
  sword write(Locator& loc, const std::string& bytes, ub4 offset) {
    ub4 amount = static_cast<ub4>(bytes.size());
    return OCILobWrite(s.svc, s.err, loc.h, &amount, offset, const_cast<char*>(bytes.data()),
                       amount, OCI_ONE_PIECE, nullptr, nullptr, 0, 0);
  }
  std::string read_all(Locator& loc) {
    ub4 len = 0;
    EXPECT_EQ(OCILobGetLength(s.svc, s.err, loc.h, &len), OCI_SUCCESS);
    std::string out(len, '\0');
    ub4 amount = len;
    // An empty LOB has nothing to read, and an amount of 0 would ask for a streaming read instead;
    // amount then stays 0 and the result is empty.
    if (len > 0) {
      EXPECT_EQ(
          OCILobRead(s.svc, s.err, loc.h, &amount, 1, out.data(), len, nullptr, nullptr, 0, 0),
          OCI_SUCCESS);
    }
    out.resize(amount);
    return out;
  }
  // The BLOB of row id as the database holds it now.
  std::string stored(int id) {
    // A fresh locator reads the row itself rather than the state of the locator that wrote it.
    // Being in the same session, it also sees changes not yet committed.
    Locator loc(s);
    EXPECT_EQ(select_into(loc, id, false), OCI_SUCCESS) << s.message();
    return read_all(loc);
  }

  struct PieceInfo {
    dvoid* handle = nullptr;
    ub4 type = 0;
    ub1 in_out = 0;
    ub1 piece = 0;
  };
  // Which piece the statement wants.
  PieceInfo piece_info(OCIStmt* h) {
    PieceInfo p;
    ub4 iter = 0, idx = 0;
    EXPECT_EQ(OCIStmtGetPieceInfo(h, s.err, &p.handle, &p.type, &p.in_out, &iter, &idx, &p.piece),
              OCI_SUCCESS);
    return p;
  }

  OciSession s = OciSession::owner();
};
VEK_DATABASE_SUITE(Lobs);

TEST_F(Lobs, LongRawOf150001BytesGoesInAndComesOutInPieces) {
  const std::string value = pattern(150001);
  constexpr ub4 kPiece = 60000;

  // In: the execute asks for each piece of the bind bound at execute time.
  Prepared ins(s, "INSERT INTO long_rows (id, data) VALUES (1, :data)");
  // No buffer is given, just the largest size a signed 32-bit length can hold. OCI_DATA_AT_EXEC
  // makes the execute stop with OCI_NEED_DATA until the pieces are supplied.
  OCIBind* bind = ins.bind(":data", nullptr, 2147483647, SQLT_LBI, OCI_DATA_AT_EXEC);
  std::vector<ub1> asked;
  size_t sent = 0;
  sword st = ins.run(1);
  while (st == OCI_NEED_DATA) {
    const PieceInfo info = piece_info(ins.h);
    ASSERT_EQ(info.handle, bind);
    ASSERT_EQ(info.type, static_cast<ub4>(OCI_HTYPE_BIND));
    ASSERT_EQ(info.in_out, OCI_PARAM_IN);
    asked.push_back(info.piece);
    // The 150001 bytes go in as 60000, 60000 and 30001.
    ub4 len = static_cast<ub4>(std::min<size_t>(kPiece, value.size() - sent));
    // The caller decides which piece is the last, since the statement was not told the total
    // length. That is why the third request below still says OCI_NEXT_PIECE while the answer to it
    // is OCI_LAST_PIECE.
    const ub1 mine = sent == 0                    ? OCI_FIRST_PIECE
                     : sent + len == value.size() ? OCI_LAST_PIECE
                                                  : OCI_NEXT_PIECE;
    ASSERT_EQ(OCIStmtSetPieceInfo(info.handle, info.type, s.err, value.data() + sent, &len, mine,
                                  nullptr, nullptr),
              OCI_SUCCESS);
    sent += len;
    // Executing again takes the piece just set, so len and the bytes must still be alive at this
    // point.
    st = ins.run(1);
  }
  ASSERT_EQ(st, OCI_SUCCESS) << s.message();
  EXPECT_EQ(asked, (std::vector<ub1>{OCI_FIRST_PIECE, OCI_NEXT_PIECE, OCI_NEXT_PIECE}));

  // Out: a dynamic define of the largest size; each fetch fills the buffer handed over.
  Prepared q(s, "SELECT data FROM long_rows WHERE id = 1");
  q.define(1, nullptr, 2147483647, SQLT_LBI, nullptr, OCI_DYNAMIC_FETCH);
  // Zero iterations execute without fetching, so the first piece is asked for by the fetch below.
  ASSERT_EQ(q.run(0), OCI_SUCCESS) << s.message();
  std::string got;
  std::vector<std::pair<sword, ub4>> pieces;
  std::vector<char> buf(kPiece);
  st = OCIStmtFetch(q.h, s.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT);
  ASSERT_EQ(st, OCI_NEED_DATA) << s.message();
  while (st == OCI_NEED_DATA) {
    const PieceInfo info = piece_info(q.h);
    ASSERT_EQ(info.type, static_cast<ub4>(OCI_HTYPE_DEFINE));
    ASSERT_EQ(info.in_out, OCI_PARAM_OUT);
    // On the way in len is the room in buf; the next fetch replaces it with the number of bytes it
    // delivered.
    ub4 len = kPiece;
    sb2 ind = 0;
    ASSERT_EQ(OCIStmtSetPieceInfo(info.handle, info.type, s.err, buf.data(), &len, info.piece, &ind,
                                  nullptr),
              OCI_SUCCESS);
    st = OCIStmtFetch(q.h, s.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT);
    // Recorded after the fetch, because the fetch is what fills buf and len. The status belongs to
    // the same piece: more to come for the first two, success for the last.
    pieces.emplace_back(st, len);
    got.append(buf.data(), len);
  }
  EXPECT_EQ(pieces, (std::vector<std::pair<sword, ub4>>{
                        {OCI_NEED_DATA, 60000}, {OCI_NEED_DATA, 60000}, {OCI_SUCCESS, 30001}}));
  // Compared as a bool so that a failure does not print 150001 bytes.
  EXPECT_TRUE(got == value) << "the value read back differs";
  EXPECT_EQ(OCIStmtFetch(q.h, s.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT), OCI_NO_DATA);
}

TEST_F(Lobs, ExecuteWithoutTheWantedPieceIsRefused) {
  Prepared ins(s, "INSERT INTO long_rows (id, data) VALUES (2, :data)");
  ins.bind(":data", nullptr, 2147483647, SQLT_LBI, OCI_DATA_AT_EXEC);
  ASSERT_EQ(ins.run(1), OCI_NEED_DATA);
  // No piece was set since the last call, so the execute fails, and the count below shows that no
  // half-made row was left behind.
  EXPECT_EQ(ins.run(1), OCI_ERROR);
  EXPECT_EQ(s.ora(), 3129);
  EXPECT_EQ(s.query("SELECT COUNT(*) FROM long_rows WHERE id = 2"), (Rows{{"0"}}));
}

TEST_F(Lobs, StreamingReadOfTwoAndAHalfBuffersGivesNeedDataTwiceThenSuccess) {
  const std::string value = pattern(25000);
  insert_empty(1);
  {
    Locator loc(s);
    ASSERT_EQ(select_into(loc, 1, true), OCI_SUCCESS) << s.message();
    ASSERT_EQ(write(loc, value, 1), OCI_SUCCESS) << s.message();
  }
  ASSERT_EQ(s.exec("COMMIT"), 0);

  Locator loc(s);
  ASSERT_EQ(select_into(loc, 1, false), OCI_SUCCESS) << s.message();
  std::vector<std::pair<sword, ub4>> calls;
  std::string got;
  std::vector<char> buf(10000);
  sword st = OCI_NEED_DATA;
  // The guard ends the loop after ten calls if the read never finishes.
  for (int guard = 0; st == OCI_NEED_DATA && guard < 10; ++guard) {
    // An amount of 0 asks for everything up to the end of the LOB. As 25000 bytes do not fit a
    // buffer of 10000, the read goes on over several calls, each continuing where the last one
    // stopped although the offset passed stays 1.
    ub4 amount = 0;
    st = OCILobRead(s.svc, s.err, loc.h, &amount, 1, buf.data(), 10000, nullptr, nullptr, 0, 0);
    calls.emplace_back(st, amount);
    got.append(buf.data(), amount);
  }
  EXPECT_EQ(calls, (std::vector<std::pair<sword, ub4>>{
                       {OCI_NEED_DATA, 10000}, {OCI_NEED_DATA, 10000}, {OCI_SUCCESS, 5000}}));
  EXPECT_TRUE(got == value);
}

TEST_F(Lobs, WriteAtAnOffsetOverwritesOrExtends) {
  struct Case {
    const char* name;
    std::string before;
    ub4 offset;
    std::string piece;
    std::string after;
  };
  // Offsets count from 1: writing XY at 3 into abcdef replaces c and d. Writing Z at 6 into abc
  // leaves positions 4 and 5 as zero bytes, and that expected value needs its explicit length
  // because a plain literal would end at the first zero.
  const std::vector<Case> cases = {
      {"inside", "abcdef", 3, "XY", "abXYef"},
      {"over the end", "abcdef", 5, "XYZ", "abcdXYZ"},
      {"past the end: zero bytes between", "abc", 6, "Z", std::string("abc\0\0Z", 6)},
      {"into an empty LOB", "", 1, "new", "new"},
  };
  // Each case gets a row of its own, so none sees the bytes of an earlier one.
  int id = 10;
  for (const Case& c : cases) {
    insert_empty(id);
    Locator loc(s);
    ASSERT_EQ(select_into(loc, id, true), OCI_SUCCESS) << s.message();
    if (!c.before.empty()) {
      ASSERT_EQ(write(loc, c.before, 1), OCI_SUCCESS) << s.message();
    }
    ASSERT_EQ(write(loc, c.piece, c.offset), OCI_SUCCESS) << c.name << ": " << s.message();
    EXPECT_EQ(read_all(loc), c.after) << c.name << " (the locator)";
    // The write through the locator changes the row directly; no UPDATE follows it.
    EXPECT_EQ(stored(id), c.after) << c.name << " (the row)";
    ++id;
  }
  // a NULL BLOB, even in a locked row, has no locator to write through
  ASSERT_EQ(s.exec("INSERT INTO lob_rows (id, b) VALUES (99, NULL)"), 0);
  Prepared q(s, "SELECT b FROM lob_rows WHERE id = 99 FOR UPDATE");
  Locator loc(s);
  sb2 ind = 0;
  // The indicator is what reports the NULL: it comes back as -1 while the fetch itself succeeds.
  q.define(1, &loc.h, 0, SQLT_BLOB, &ind);
  ASSERT_EQ(q.run(1), OCI_SUCCESS) << s.message();
  EXPECT_EQ(ind, -1);
  EXPECT_EQ(write(loc, "x", 1), OCI_ERROR);
  EXPECT_EQ(s.ora(), 22275);
}

TEST_F(Lobs, WriteIntoARowTheTransactionHasNotLockedIsRefused) {
  insert_empty(1);
  // The insert had locked the row for this transaction; without the commit the first write below
  // would be allowed.
  ASSERT_EQ(s.exec("COMMIT"), 0);

  // selected without FOR UPDATE: Oracle refuses with 22920, and the row keeps its value
  {
    Locator loc(s);
    ASSERT_EQ(select_into(loc, 1, false), OCI_SUCCESS) << s.message();
    EXPECT_EQ(write(loc, "data", 1), OCI_ERROR);
    EXPECT_EQ(s.ora(), 22920) << s.message();
    EXPECT_EQ(stored(1), "");
  }
  // locked FOR UPDATE, but the commit released the lock
  {
    Locator loc(s);
    ASSERT_EQ(select_into(loc, 1, true), OCI_SUCCESS) << s.message();
    ASSERT_EQ(s.exec("COMMIT"), 0);
    EXPECT_EQ(write(loc, "data", 1), OCI_ERROR);
    EXPECT_EQ(s.ora(), 22920) << s.message();
  }
  // a row this transaction updated is locked by it, whichever way the locator came
  {
    ASSERT_EQ(s.exec("UPDATE lob_rows SET b = EMPTY_BLOB() WHERE id = 1"), 0);
    Locator loc(s);
    ASSERT_EQ(select_into(loc, 1, false), OCI_SUCCESS) << s.message();
    EXPECT_EQ(write(loc, "data", 1), OCI_SUCCESS) << s.message();
    ASSERT_EQ(s.exec("COMMIT"), 0);
    EXPECT_EQ(stored(1), "data");
  }
  // a row another session holds is not this transaction's
  {
    OciSession other = OciSession::owner();
    Rows held;
    // The other session keeps its transaction open, so the lock holds until its ROLLBACK below.
    ASSERT_EQ(other.query("SELECT id FROM lob_rows WHERE id = 1 FOR UPDATE", held), 0);
    Locator loc(s);
    ASSERT_EQ(select_into(loc, 1, false), OCI_SUCCESS) << s.message();
    EXPECT_EQ(write(loc, "else", 1), OCI_ERROR);
    // The error is the one for a busy row, not 22920, and it comes back at once instead of waiting
    // for the other session.
    EXPECT_EQ(s.ora(), 54) << s.message();
    other.exec("ROLLBACK");
  }
  EXPECT_EQ(stored(1), "data");
}

TEST_F(Lobs, CopyFromAScratchTableIntoRowsUpdatedToEmpty) {
  // The shape of a column conversion: the data went to a scratch table through TO_LOB, the
  // column is emptied, and the bytes come back by copying locator to locator.
  const std::vector<std::string> values = {pattern(70000), "x", "short"};
  for (size_t i = 0; i < values.size(); ++i) {
    Prepared ins(s, "INSERT INTO long_rows (id, data) VALUES (:id, :data)");
    int id = static_cast<int>(i) + 1;
    ins.bind(":id", &id, sizeof id, SQLT_INT);
    // The buffer and its true length are bound up front, so one execute takes the whole value and
    // never asks for pieces.
    ins.bind(":data", const_cast<char*>(values[i].data()), static_cast<sb4>(values[i].size()),
             SQLT_LBI);
    ASSERT_EQ(ins.run(1), OCI_SUCCESS) << s.message();
    ASSERT_EQ(
        s.exec("INSERT INTO lob_rows (id, b) VALUES (" + std::to_string(id) + ", EMPTY_BLOB())"),
        0);
  }
  ASSERT_EQ(s.exec("CREATE TABLE lob_scratch (row_id varchar(32), b BLOB)"), 0) << s.message();
  // Each scratch row keeps the row id of its target as text, which is what the later join uses to
  // pair the two locators.
  ASSERT_EQ(s.exec("INSERT INTO lob_scratch (row_id, b) (SELECT r.ROWID, TO_LOB(l.data) "
                   "FROM lob_rows r, long_rows l WHERE r.id = l.id)"),
            0)
      << s.message();
  ASSERT_EQ(s.exec("COMMIT"), 0);
  // Besides emptying the column, the update locks the rows for this transaction. That lets
  // OCILobCopy write through locators selected without FOR UPDATE, so there must be no commit
  // until the copying is done.
  ASSERT_EQ(s.exec("UPDATE lob_rows SET b = EMPTY_BLOB()"), 0);

  Prepared q(s,
             "SELECT a.b, c.b, a.id FROM lob_rows a, lob_scratch c "
             "WHERE a.ROWID = c.row_id ORDER BY a.id");
  Locator base(s), scratch(s);
  int id = 0;
  q.define(1, &base.h, 0, SQLT_BLOB);
  q.define(2, &scratch.h, 0, SQLT_BLOB);
  q.define(3, &id, sizeof id, SQLT_INT);
  ASSERT_EQ(q.run(0), OCI_SUCCESS) << s.message();
  int rows = 0;
  // Each fetch points the same two locators and id at the next row, so a row has to be copied
  // before the next fetch.
  while (OCIStmtFetch(q.h, s.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT) == OCI_SUCCESS) {
    ub4 len = 0;
    ASSERT_EQ(OCILobGetLength(s.svc, s.err, scratch.h, &len), OCI_SUCCESS);
    EXPECT_EQ(len, values[static_cast<size_t>(id - 1)].size());
    // Copies the whole scratch value; the two offsets, target and source, both start at the first
    // byte.
    ASSERT_EQ(OCILobCopy(s.svc, s.err, base.h, scratch.h, len, 1, 1), OCI_SUCCESS) << s.message();
    ++rows;
  }
  // The loop ends on an error as well as at the end of the rows, so the count shows that every row
  // was reached.
  EXPECT_EQ(rows, 3);
  ASSERT_EQ(s.exec("COMMIT"), 0);
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_TRUE(stored(static_cast<int>(i) + 1) == values[i]) << "row " << i + 1;
  }
}

}  // namespace
}  // namespace vek::test
