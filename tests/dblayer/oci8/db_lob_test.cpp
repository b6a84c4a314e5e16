// LOB locators, reads and writes through a statement context, the rollback segment in force,
// object indicators, and SDO_GEOMETRY objects of a session written and opened.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dblayer/oci8/core/db_geometry_object.h"
#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/core/db_session.h"
#include "tests/support/db_host.h"
#include "vek/db_session.h"

namespace {

using vek::test::make_table;
using vek::test::open_owner_session;

// Exercises LOB, rollback segment and geometry object calls against a live test database. The LOB
// and geometry tests create a table, then prepare, define or bind, and execute through a DB_SDA.
// Locators are defined as output variables, so a select points them at rows and the LOB calls then
// work through them. The geometry tests share the one object and indicator that the session holds:
// a fetch fills them and db_geometry_object_open reads them.
VEK_DATABASE_SUITE(Lob);

TEST(Lob, StreamingReadDeliversBufferSizedPieces) {
  auto s = open_owner_session();
  ASSERT_TRUE(s);
  ASSERT_EQ(make_table(s.get(), "lob_t", "id INTEGER, b BLOB"), 0);
  ASSERT_EQ(db_sda_execute_immediate(
                s.get(), "INSERT INTO lob_t VALUES (1, HEXTORAW('00010203040506070809'))", 1,
                DB_EXEC_COMMIT),
            0);

  OCILobLocator** locators = nullptr;
  ASSERT_EQ(db_lob_locators_alloc(s.get(), &locators, 1), 0);
  DB_SDA sda;
  db_sda_init(s.get(), &sda);
  sda.define_slots = 1;
  ASSERT_EQ(db_sda_prepare_stmt(&sda, "SELECT b FROM lob_t WHERE id = 1"), 0);
  // The define takes the address of the locator pointer, not the locator itself. Executing with a
  // row count of 1 also fetches the row, which is why no fetch call stands between the execute and
  // the length query.
  ASSERT_EQ(db_sda_define_by_pos(&sda, 1, &locators[0], 0, SQLT_BLOB, nullptr, nullptr, nullptr),
            0);
  ASSERT_EQ(db_sda_execute(&sda, 1), 0);
  uint32_t length = 0;
  ASSERT_EQ(db_lob_get_length(s.get(), locators[0], &length), 0);
  EXPECT_EQ(length, 10u);

  // Ten bytes through a buffer of four: two full pieces, then a half one.
  std::vector<unsigned char> data;
  unsigned char buffer[4];
  // Zero at the first call asks for the whole value in pieces. The variable is not reset in the
  // loop, so the second call gets 4 in and has to go on with the stream instead of starting again.
  uint32_t amount = 0;
  std::vector<std::pair<int, uint32_t>> pieces;
  // Three calls are expected; the limit of five makes a read that keeps returning 99 (more data to
  // come) fail the comparison instead of looping forever.
  for (int call = 0; call < 5; ++call) {
    const int rc = db_sda_lob_read(&sda, locators[0], buffer, sizeof buffer, 1, &amount);
    pieces.emplace_back(rc, amount);
    // Just the delivered bytes are taken. After the third call the buffer holds 8, 9, 6, 7, where
    // 6 and 7 are left over from the second piece.
    data.insert(data.end(), buffer, buffer + amount);
    if (rc != 99) break;
  }
  EXPECT_EQ(pieces, (std::vector<std::pair<int, uint32_t>>{{99, 4}, {99, 4}, {0, 2}}));
  EXPECT_EQ(data, (std::vector<unsigned char>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

  // A read with an amount reads up to the buffer from the offset.
  amount = 1;
  // Offsets count from 1, so offset 5 is the byte with value 4. The amount going in is 1 and yet 4
  // bytes come back: a nonzero amount selects the single read, and the buffer size sets its
  // length.
  ASSERT_EQ(db_sda_lob_read(&sda, locators[0], buffer, sizeof buffer, 5, &amount), 0);
  EXPECT_EQ(amount, 4u);
  EXPECT_EQ(buffer[0], 4);

  db_sda_free(&sda);
  EXPECT_EQ(db_lob_locators_free(locators, 1), 0);
  // A null array is accepted whatever count comes with it.
  EXPECT_EQ(db_lob_locators_free(nullptr, 3), 0);
}

VEK_DATABASE_SUITE(RollbackSegment);

TEST(RollbackSegment, InForceAfterEveryEndOfTransaction) {
  auto s = open_owner_session();
  ASSERT_TRUE(s);
  ASSERT_EQ(make_table(s.get(), "rbs_t", "a INTEGER"), 0);
  // No segment in force: nothing is issued and nothing can fail.
  EXPECT_EQ(db_use_rollback_segment(s.get()), 0);
  EXPECT_EQ(db_set_rollback_segment(s.get(), "rbs_big", 1), 0);
  EXPECT_EQ(s->rollback_segment_set, 1);
  EXPECT_STREQ(s->rollback_segment, "rbs_big");
  // The end of a transaction issues it again, so a later issue finds it begun already.
  ASSERT_EQ(db_sda_execute_immediate(s.get(), "INSERT INTO rbs_t VALUES (1)", 1, DB_EXEC_NORMAL),
            0);
  // Normal mode leaves the insert uncommitted, so a transaction is open here. Oracle takes the
  // choice of a rollback segment only as the first statement of a transaction, hence -68 until the
  // commit below.
  EXPECT_EQ(db_use_rollback_segment(s.get()), -68);
  ASSERT_EQ(db_commit(s.get()), 0);
  EXPECT_EQ(db_set_rollback_segment(s.get(), "", 0), 0);
  EXPECT_EQ(s->rollback_segment_set, 0);
  // A name that is not a plain identifier never reaches the statement.
  EXPECT_EQ(db_set_rollback_segment(s.get(), "x; DROP TABLE y", 1), -66);
  // The refused name must not put a segment in force: the flag stays as the clearing call left it.
  EXPECT_EQ(s->rollback_segment_set, 0);
}

TEST(ObjectValues, OnlyMinusOneIsANullIndicator) {
  const struct {
    int16_t value;
    int expected;
  } cases[] = {{-1, 1}, {0, 0}, {-2, 0}, {1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The test is for exactly -1, not for a negative value: -2 counts as not null, and so does a
    // missing indicator below.
    EXPECT_EQ(db_is_null_indicator(&c.value), c.expected);
  }
  EXPECT_EQ(db_is_null_indicator(nullptr), 0);
}

TEST(Lob, WriteIntoALockedRowThenCopyAndLength) {
  auto s = open_owner_session();
  ASSERT_TRUE(s);
  ASSERT_EQ(make_table(s.get(), "lobw_t", "id INTEGER, b BLOB"), 0);
  // EMPTY_BLOB() gives the row a locator of length zero to write through; a NULL column would give
  // none.
  ASSERT_EQ(db_sda_execute_immediate(s.get(), "INSERT INTO lobw_t VALUES (1, EMPTY_BLOB())", 1,
                                     DB_EXEC_NORMAL),
            0);
  // The commit on this second insert also ends the transaction opened by the first, so neither row
  // stays locked by it.
  ASSERT_EQ(db_sda_execute_immediate(s.get(), "INSERT INTO lobw_t VALUES (2, EMPTY_BLOB())", 1,
                                     DB_EXEC_COMMIT),
            0);

  OCILobLocator** locators = nullptr;
  ASSERT_EQ(db_lob_locators_alloc(s.get(), &locators, 2), 0);
  // Points both locators at the rows of a query and returns the execute code for the caller to
  // assert. The checks inside are EXPECT because ASSERT needs a function returning void. The
  // locators belong to the outer array and outlive the statement freed here.
  auto select = [&](const char* sql, int32_t rows) {
    DB_SDA sda;
    db_sda_init(s.get(), &sda);
    sda.define_slots = 1;
    EXPECT_EQ(db_sda_prepare_stmt(&sda, sql), 0);
    // The stride of one pointer sends the first row to locators[0] and the second to locators[1];
    // ORDER BY id in the queries makes that ids 1 and 2.
    EXPECT_EQ(db_sda_define_array(&sda, 1, locators, 0, SQLT_BLOB, nullptr, nullptr,
                                  sizeof(OCILobLocator*), nullptr),
              0);
    const int rc = db_sda_execute(&sda, static_cast<uint32_t>(rows));
    db_sda_free(&sda);
    return rc;
  };
  // the committed rows are nobody's: the write is refused
  ASSERT_EQ(select("SELECT b FROM lobw_t ORDER BY id", 2), 0);
  DB_SDA sda;
  db_sda_init(s.get(), &sda);
  // No statement is ever prepared on this DB_SDA. It is allocated directly and serves as the
  // context of the LOB writes and reads below.
  ASSERT_EQ(db_sda_alloc(&sda), 0);
  unsigned char bytes[] = {1, 2, 3, 4, 5};
  uint32_t amount = sizeof bytes;
  // 22920 is Oracle's error for a LOB whose row is not locked, passed through as a positive
  // number.
  EXPECT_EQ(db_sda_lob_write(&sda, locators[0], bytes, sizeof bytes, 1, &amount), 22920);

  // locked FOR UPDATE: row 1 gets the bytes, row 2 a copy of three of them at offset 2
  ASSERT_EQ(select("SELECT b FROM lobw_t ORDER BY id FOR UPDATE", 2), 0);
  // The amount is both input and output, so it is set again after the refused write.
  amount = sizeof bytes;
  ASSERT_EQ(db_sda_lob_write(&sda, locators[0], bytes, sizeof bytes, 1, &amount), 0);
  EXPECT_EQ(amount, 5u);
  // Source first, then destination. From {1, 2, 3, 4, 5} three bytes at offset 2 are 2, 3, 4; they
  // land at offset 2 of an empty value, whose skipped first byte becomes 0. The result is {0, 2,
  // 3, 4}, length 4.
  ASSERT_EQ(db_lob_copy(s.get(), locators[0], locators[1], 3, 2, 2), 0);
  ASSERT_EQ(db_commit(s.get()), 0);

  ASSERT_EQ(select("SELECT b FROM lobw_t ORDER BY id", 2), 0);
  uint32_t length = 0;
  ASSERT_EQ(db_lob_get_length(s.get(), locators[1], &length), 0);
  EXPECT_EQ(length, 4u);
  unsigned char got[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  // More is asked for than the 4 bytes stored. The amount comes back as the real length, and the
  // filler 9s would show up if it did not.
  amount = sizeof got;
  ASSERT_EQ(db_sda_lob_read(&sda, locators[1], got, sizeof got, 1, &amount), 0);
  EXPECT_EQ(std::vector<unsigned char>(got, got + amount),
            (std::vector<unsigned char>{0, 2, 3, 4}));
  db_sda_free(&sda);
  EXPECT_EQ(db_lob_locators_free(locators, 2), 0);
}

// Prepares a query of one geometry column, defined into the session's image and indicator.
void select_geometry(DB_SESSION* s, DB_SDA& sda, const char* sql, DB_SDO_SESSION* sdo,
                     void*& object, void*& indicator) {
  db_sda_init(s, &sda);
  sda.define_slots = 1;
  ASSERT_EQ(db_sda_prepare_stmt(&sda, sql), 0);
  // The define keeps the addresses of these two pointers until the fetch. They are therefore
  // references to the caller's variables; copies would be gone when this helper returns.
  ASSERT_EQ(db_sda_define_object(&sda, 1, sdo->geometry_type, &object, SQLT_NTY, &indicator), 0);
}

VEK_DATABASE_SUITE(GeometryObjects);

// Geometry values as they are stored, each fetched into the session's object and opened.
TEST(GeometryObjects, OpenReadsCountsPointFlagAndSrid) {
  auto s = open_owner_session();
  ASSERT_TRUE(s);
  ASSERT_EQ(make_table(s.get(), "geo_t", "id INTEGER, g MDSYS.SDO_GEOMETRY"), 0);
  // An open gives -999 when there is neither a point nor any element: a NULL value, NULL parts or
  // empty arrays. The fourth case still delivers its srid of 4 along with -999. The line in the
  // third case has 3 element numbers and 6 ordinates, that is three points of two.
  const struct {
    const char* value;
    int rc;
    int32_t elem_count, ordinate_count, point_flag, srid;
  } cases[] = {
      {"NULL", -999, 0, 0, 0, 0},
      {"MDSYS.SDO_GEOMETRY(2001, 8307, MDSYS.SDO_POINT_TYPE(1, 2, NULL), NULL, NULL)", 0, 0, 0, 1,
       8307},
      {"MDSYS.SDO_GEOMETRY(2002, NULL, NULL, MDSYS.SDO_ELEM_INFO_ARRAY(1, 2, 1), "
       "MDSYS.SDO_ORDINATE_ARRAY(0, 0, 10, 10, 20, 0))",
       0, 3, 6, 0, 0},
      {"MDSYS.SDO_GEOMETRY(2000, 4, NULL, NULL, NULL)", -999, 0, 0, 0, 4},
      {"MDSYS.SDO_GEOMETRY(2000, NULL, NULL, MDSYS.SDO_ELEM_INFO_ARRAY(), "
       "MDSYS.SDO_ORDINATE_ARRAY())",
       -999, 0, 0, 0, 0},
  };
  // The index becomes the id, so the query ordered by id returns the rows in the order of the
  // cases.
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string sql =
        "INSERT INTO geo_t VALUES (" + std::to_string(i) + ", " + cases[i].value + ")";
    ASSERT_EQ(db_sda_execute_immediate(s.get(), sql.c_str(), 1, DB_EXEC_NORMAL), 0) << sql;
  }
  DB_SDO_SESSION* sdo = nullptr;
  ASSERT_EQ(db_sdo_session_get(s.get(), &sdo), 0);
  DB_SDO_SESSION* again = nullptr;
  ASSERT_EQ(db_sdo_session_get(s.get(), &again), 0);
  // The session keeps one block and hands it out again, so the tests never free it.
  EXPECT_EQ(again, sdo);

  DB_SDA sda;
  void* object = sdo->object;
  void* indicator = sdo->indicator;
  // An ASSERT inside the helper leaves just the helper; this wrapper makes its failure end the
  // test too.
  ASSERT_NO_FATAL_FAILURE(
      select_geometry(s.get(), sda, "SELECT g FROM geo_t ORDER BY id", sdo, object, indicator));
  // Zero rows opens the cursor without fetching, so the loop can take the rows one by one.
  ASSERT_EQ(db_sda_execute(&sda, 0), 0);
  sdoGEOMETRY shape{};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_EQ(db_sda_fetch_stmt(&sda, 1), 0);
    EXPECT_EQ(object, sdo->object);  // the session's image is filled in place
    DB_SDO_OBJECT_BLOCK block{};
    block.shape = &shape;
    // A value no case expects, so an srid of 0 must have been written by the open.
    shape.srid = -1;
    EXPECT_EQ(db_geometry_object_open(s.get(), &block, sdo->object, sdo->indicator), c.rc);
    EXPECT_EQ(block.object, sdo->object);
    EXPECT_EQ(block.elem_count, c.elem_count);
    EXPECT_EQ(block.ordinate_count, c.ordinate_count);
    EXPECT_EQ(block.point_flag, c.point_flag);
    // When the open fails and the row has no srid, the field is left unchecked.
    if (c.rc == 0 || c.srid != 0) {
      EXPECT_EQ(shape.srid, c.srid);
    }
  }
  db_sda_free(&sda);
}

// A geometry built from numbers and collections, bound through the constructor's placeholders
// as the feature writers bind it, and read back through the session's object.
TEST(GeometryObjects, BuiltWithObjectCallsInsertedAndFetchedBack) {
  auto s = open_owner_session();
  ASSERT_TRUE(s);
  ASSERT_EQ(make_table(s.get(), "geo_w", "id INTEGER, g MDSYS.SDO_GEOMETRY"), 0);
  DB_SDO_SESSION* sdo = nullptr;
  ASSERT_EQ(db_sdo_session_get(s.get(), &sdo), 0);
  void* elem_info = nullptr;
  void* ordinates = nullptr;
  ASSERT_EQ(db_object_new(s.get(), sdo->elem_info_type, OCI_TYPECODE_VARRAY, &elem_info), 0);
  ASSERT_EQ(db_object_new(s.get(), sdo->ordinate_type, OCI_TYPECODE_VARRAY, &ordinates), 0);
  for (int32_t v : {1, 2, 1}) {
    OCINumber n;
    ASSERT_EQ(db_number_from_int(s.get(), v, 1, &n), 0);
    ASSERT_EQ(db_coll_append(s.get(), n, static_cast<OCIColl*>(elem_info)), 0);
  }
  // The last value has no exact binary form, so the trip through Oracle's decimal number must give
  // back the very same double for the exact comparison at the end.
  const std::vector<double> xy = {-117.25, 33.5, 1e6 + 0.125, -0.000001};
  for (double v : xy) {
    OCINumber n;
    ASSERT_EQ(db_number_from_double(s.get(), v, &n), 0);
    ASSERT_EQ(db_coll_append(s.get(), n, static_cast<OCIColl*>(ordinates)), 0);
  }

  DB_SDA ins;
  db_sda_init(s.get(), &ins);
  ins.bind_slots = 4;
  ASSERT_EQ(db_sda_prepare_stmt(&ins,
                                "INSERT INTO geo_w VALUES (1, MDSYS.SDO_GEOMETRY(:gtype1, "
                                ":srid1, NULL, :elem_info1, :ordinates1))"),
            0);
  int32_t gtype = 2002, srid = 0;
  // The indicator -1 makes the bound srid NULL whatever the variable holds; it is checked on the
  // fetched object below.
  int16_t srid_ind = -1;
  int32_t elem_ind = 0, ord_ind = 0;
  // The object bind takes the address of a pointer to the indicator. Variables and pointers must
  // stay alive until the execute, which reads them.
  void* elem_ind_p = &elem_ind;
  void* ord_ind_p = &ord_ind;
  ASSERT_EQ(db_sda_bind_by_name(&ins, ":gtype1", &gtype, 4, SQLT_INT, nullptr, nullptr), 0);
  ASSERT_EQ(db_sda_bind_by_name(&ins, ":srid1", &srid, 4, SQLT_INT, &srid_ind, nullptr), 0);
  ASSERT_EQ(db_sda_bind_object(&ins, ":elem_info1", sdo->elem_info_type, &elem_info, SQLT_NTY,
                               &elem_ind_p),
            0);
  ASSERT_EQ(
      db_sda_bind_object(&ins, ":ordinates1", sdo->ordinate_type, &ordinates, SQLT_NTY, &ord_ind_p),
      0);
  ASSERT_EQ(db_sda_execute(&ins, 1), 0);
  db_sda_free(&ins);
  // the writers empty the collections between batches
  ASSERT_EQ(db_coll_clear(s.get(), static_cast<OCIColl*>(ordinates)), 0);
  int32_t size = -1;
  ASSERT_EQ(db_coll_size(s.get(), static_cast<OCIColl*>(ordinates), &size), 0);
  EXPECT_EQ(size, 0);

  DB_SDA q;
  void* object = sdo->object;
  void* indicator = sdo->indicator;
  ASSERT_NO_FATAL_FAILURE(
      select_geometry(s.get(), q, "SELECT g FROM geo_w WHERE id = 1", sdo, object, indicator));
  ASSERT_EQ(db_sda_execute(&q, 1), 0);
  // The statement can go before the object is read, because the fetched image lives in the
  // session's block.
  db_sda_free(&q);
  DB_SDO_OBJECT_BLOCK block{};
  ASSERT_EQ(db_geometry_object_open(s.get(), &block, sdo->object, sdo->indicator), 0);
  ASSERT_EQ(block.elem_count, 3);
  ASSERT_EQ(block.ordinate_count, 4);
  int32_t kind = 0;
  ASSERT_EQ(db_number_to_int(s.get(), &sdo->object->sdo_gtype, 1, &kind), 0);
  EXPECT_EQ(kind, 2002);
  EXPECT_EQ(db_is_null_indicator(&sdo->indicator->sdo_srid), 1);
  std::vector<int32_t> info;
  for (int32_t k = 0; k < block.elem_count; ++k) {
    int exists = 0;
    void* elem = nullptr;
    // Elements count from 0, unlike LOB offsets. The call returns a pointer to the number, which
    // is then converted.
    ASSERT_EQ(db_coll_get_elem(s.get(), sdo->object->sdo_elem_info, k, &exists, &elem), 0);
    int32_t v = 0;
    ASSERT_EQ(db_number_to_int(s.get(), static_cast<OCINumber*>(elem), 1, &v), 0);
    info.push_back(v);
  }
  EXPECT_EQ(info, (std::vector<int32_t>{1, 2, 1}));
  std::vector<double> got;
  for (int32_t k = 0; k < block.ordinate_count; ++k) {
    int exists = 0;
    void* elem = nullptr;
    ASSERT_EQ(db_coll_get_elem(s.get(), sdo->object->sdo_ordinates, k, &exists, &elem), 0);
    double v = 0;
    ASSERT_EQ(db_number_to_double(s.get(), static_cast<OCINumber*>(elem), &v), 0);
    got.push_back(v);
  }
  EXPECT_EQ(got, xy);
  // The two collections created here are this test's to free; the fetched object stays with the
  // session.
  EXPECT_EQ(db_object_free(s.get(), elem_info), 0);
  EXPECT_EQ(db_object_free(s.get(), ordinates), 0);
}

}  // namespace
