// The stream record: init presets, close releases whatever an operation left (run under
// ASan/LSan, so a double free or a leak fails the test), close and free are repeatable, and
// the stream's error record and prepare services.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "dblayer/oci8/core/db_stream.h"
#include "dblayer/oci8/feature/feature_arrays.h"
#include "dblayer/oci8/sdo/sdo_sqltype_stream.h"
#include "tests/support/db_host.h"
#include "vek/tqs_compress.h"
#include "vek/vek_codes.h"

namespace {

using vek::test::StreamPtr;

// Returns n zero-filled objects of type T. The memory comes from calloc and no constructor runs,
// so T has to be a plain record or a scalar, and the block must be given back with free, not
// delete.
template <typename T>
T* zeroed(std::size_t n = 1) {
  return static_cast<T*>(std::calloc(n, sizeof(T)));
}

// An array size above 250 is cut to 250: 1000 becomes 250, while 250 itself and 100 pass
// unchanged. The other option, host_word8, must come through as given.
TEST(StreamInit, OptionsMarkersAndReleaseIndex) {
  const struct {
    int32_t asked;
    int32_t kept;
  } sizes[] = {{1000, 250}, {250, 250}, {100, 100}};
  for (const auto& c : sizes) {
    SCOPED_TRACE(c.asked);
    DB_STREAM_OPTIONS options{};
    options.array_size = c.asked;
    options.host_word8 = 77;
    DB_STREAM* raw = nullptr;
    // The tag passed here has 25 characters. The record keeps the first 15, so the check below
    // expects "a-tag-longer-th".
    ASSERT_EQ(DB_stream_init(&raw, nullptr, "GIS", "a-tag-longer-than-fifteen", options), 0);
    // From here StreamPtr owns the record, so a failed EXPECT or the next round of the loop does
    // not leak it.
    StreamPtr s(raw);
    EXPECT_EQ(s->options.array_size, c.kept);
    EXPECT_EQ(s->options.host_word8, 77);
    EXPECT_EQ(s->release_index, 0);
    EXPECT_STREQ(s->window_tag, "a-tag-longer-th");
    EXPECT_STREQ(s->default_owner, "GIS");
    EXPECT_EQ(s->query_method, 5);
    EXPECT_EQ(s->attributes.buffer_size, -1);
    EXPECT_EQ(s->feature.current_feature, -1);
    EXPECT_EQ(s->feature.array_fetch_rows, 1);
    EXPECT_EQ(s->search.range_low, 2147483647);
    // An untouched minimum is the largest signed 32-bit value, not 0. The release test below
    // writes 1 into minx and expects this same value back after the close.
    EXPECT_EQ(s->envelope.minx, 2147483647.0);
    EXPECT_EQ(s->envelope.maxy, 0.0);
    EXPECT_EQ(s->sdo.extent_min_x, 2147483647.0);
  }
  // With no place to store the new stream, init reports the null argument by its return code
  // instead of writing through the pointer.
  EXPECT_EQ(DB_stream_init(nullptr, nullptr, nullptr, "", DB_STREAM_OPTIONS{}), TQ_NULL_ARGUMENT);
}

VEK_DATABASE_SUITE(StreamClose);

TEST(StreamClose, AFreshStreamIsLeftAsItWasAndCloseRepeats) {
  DB_SESSION session{};
  StreamPtr s = vek::test::make_stream(&session);
  // A byte image of the whole record is taken before the first close. Comparing all of
  // sizeof(DB_STREAM) catches a change in any field, including those that no single check names.
  std::vector<unsigned char> before(sizeof(DB_STREAM));
  std::memcpy(before.data(), s.get(), sizeof(DB_STREAM));
  for (int round = 0; round < 2; ++round) {
    // Close returns the stream it was given, and for null it returns null. The second round shows
    // that closing a closed stream changes nothing either.
    EXPECT_EQ(DB_stream_close(s.get(), 0, 0), s.get());
    EXPECT_EQ(std::memcmp(before.data(), s.get(), sizeof(DB_STREAM)), 0) << "round " << round;
  }
  EXPECT_EQ(DB_stream_close(nullptr, 1, 1), nullptr);
  DB_stream_free(nullptr);
}

// Fills the parts a query and an insert would leave behind, so that close has something to
// release in every step.
void fill_operation(DB_STREAM* s) {
  DB_STREAM_ATTRIBUTES& a = s->attributes;
  // The count matches the two-element column arrays allocated below. Only values[0] and
  // column_arrays[1] get a block; the other slots stay null from calloc, so close meets filled and
  // empty slots in both arrays.
  a.column_count = 2;
  a.values = zeroed<void*>(2);
  a.values[0] = std::malloc(8);
  a.indicators = zeroed<int16_t*>(2);
  a.lengths = zeroed<uint16_t*>(2);
  a.long_slots = zeroed<void*>(2);
  a.column_types = zeroed<int32_t>(2);
  a.column_arrays = zeroed<void*>(2);
  a.column_arrays[1] = std::malloc(16);
  a.row_buffer = std::malloc(64);
  // Close has to notice that the two pointers are equal and free the block once. It must also
  // clear both, or a later close would free it again.
  a.insert_buffer = a.row_buffer;  // one block in both places
  a.extra_buffers = std::malloc(4);
  a.current_row = 3;
  a.cad_column = 2;
  vek::db::store(a.table, sizeof a.table, "ROADS");
  s->feature.shape = zeroed<TQS_COMP_FEATURE>();
  s->feature.shape_owned = 1;
  s->feature.extra_buffer = std::malloc(4);
  // A failing ASSERT returns only from this helper, which is why the helper is void. The calling
  // test would then carry on with a partly filled stream.
  ASSERT_NE(db_feature_arrays(s), nullptr);
  ASSERT_NE(db_sqltype_arrays(s), nullptr);  // the SDO_GEOMETRY object block
  s->long_fetch.buffer = std::malloc(4);
  s->insert_types.column_count = 1;
  s->insert_types.dbms_types = zeroed<int32_t>();
  s->lob.rowid_indicators = zeroed<int16_t>(4);
  s->lob_rows = 0;
  // There is one slot for each row of the stream's array size, but only slot 0 holds a block.
  // Close has to walk the array and accept the null slots before it frees the array itself.
  s->filters.column_query_arrays = zeroed<void*>(static_cast<std::size_t>(s->options.array_size));
  s->filters.column_query_arrays[0] = std::malloc(4);
  s->filters.query_buffer = std::malloc(4);
  s->sdo.window_count = 1;
  s->sdo.windows_made = 1;
  s->sdo.window_names = zeroed<char*>();
  s->sdo.window_names[0] = zeroed<char>(16);  // a window not made yet: no name
  s->row_locks.requests = static_cast<int32_t*>(std::malloc(4));
  s->row_locks.ids = static_cast<int32_t*>(std::malloc(4));
  s->row_locks.lineage = static_cast<char*>(std::malloc(4));
  s->raster.buffer = std::malloc(4);
  // The recorded size and the allocated size have to be the same number, 4096. The buffer comes
  // from TQS_buffer_alloc, not from malloc like its neighbours.
  s->raster.raster_buffer_size = 4096;
  s->raster.raster_buffer = TQS_buffer_alloc(4096);
  s->raster.constraint = zeroed<TQ_RASCONSTRAINT>();
  // These markers are moved away from their initial values so that the reset can be seen:
  // query_method, for example, goes from 5 to 2 and must come back as 5.
  s->operation_mode = 3;
  s->query_method = 2;
  s->array_insert = 1;
  s->envelope.minx = 1;
  s->query_description[0] = 'q';

  DB_INSERT_TABLE* table = zeroed<DB_INSERT_TABLE>();
  DB_STREAM_OPTIONS options{};
  // The insert table holds two complete streams of its own. The inner insert_stream also gets a
  // heap block, so releasing the table means releasing the contents of its streams, then the
  // streams and then the table.
  DB_stream_init(&table->insert_stream, s->session, "GIS", "", options);
  DB_stream_init(&table->select_stream, s->session, "GIS", "", options);
  table->insert_stream->insert_types.dbms_types = zeroed<int32_t>();
  s->insert_table = table;
  // The request is static because the stream keeps a pointer to it after this function returns. It
  // is not heap memory, so close may free its temp_log_name and drop the pointer, but must not
  // free the request itself.
  static DB_QUERY_REQUEST request;
  request.temp_log_name = static_cast<char*>(std::malloc(8));
  s->query_request = &request;
}

TEST(StreamClose, ReleasesEveryPartAndResetsTheMarkers) {
  DB_SESSION session{};
  StreamPtr s = vek::test::make_stream(&session);
  fill_operation(s.get());
  s->xerr.error_code = -51;
  // Both flags are set here, so even the buffers meant for reuse are released. The next test
  // passes 0 as the last argument to keep them.
  DB_stream_close(s.get(), 1, 1);
  EXPECT_EQ(s->query_method, 5);
  EXPECT_EQ(s->operation_mode, 0);
  EXPECT_EQ(s->xerr.error_code, -51);  // close leaves the error record alone
  EXPECT_EQ(s->attributes.values, nullptr);
  EXPECT_EQ(s->attributes.row_buffer, nullptr);
  EXPECT_EQ(s->attributes.column_arrays, nullptr);
  // The unset value for a row or column position is -1, since 0 could be a real index. The fill
  // had put 3 and 2 here.
  EXPECT_EQ(s->attributes.current_row, -1);
  EXPECT_EQ(s->attributes.cad_column, -1);
  EXPECT_STREQ(s->attributes.table, "");
  EXPECT_EQ(s->feature.shape, nullptr);
  EXPECT_EQ(s->insert_table, nullptr);
  EXPECT_EQ(s->query_request, nullptr);
  EXPECT_EQ(s->sdo.window_count, 0);
  EXPECT_EQ(s->raster.raster_buffer, nullptr);
  EXPECT_EQ(s->raster.current_id, -1);
  EXPECT_EQ(s->array_insert, 0);
  EXPECT_EQ(s->envelope.minx, 2147483647.0);
  EXPECT_EQ(s->query_description[0], '\0');
  // Another close and two frees on the emptied stream work only if each released pointer was set
  // to null the first time. One left behind would be freed twice.
  DB_stream_close(s.get(), 1, 1);
  DB_stream_free(s.get());
  DB_stream_free(s.get());
}

TEST(StreamClose, WithoutTheReleaseFlagReusableBuffersStay) {
  DB_SESSION session{};
  StreamPtr s = vek::test::make_stream(&session);
  fill_operation(s.get());
  // The address is remembered so the check can tell a kept array from one that was freed and
  // allocated again.
  void* kept_array = s->attributes.column_arrays;
  DB_stream_close(s.get(), 1, 0);
  EXPECT_EQ(s->attributes.column_arrays, kept_array);
  EXPECT_NE(s->feature.fetch_arrays, nullptr);
  EXPECT_NE(s->filters.query_buffer, nullptr);
  EXPECT_EQ(s->sdo.window_count, 1);  // emptied for the next query, not forgotten
  DB_stream_free(s.get());            // drops the windows and frees the kept buffers
  EXPECT_EQ(s->sdo.window_count, 0);
  EXPECT_EQ(s->attributes.column_arrays, nullptr);
  EXPECT_EQ(s->feature.fetch_arrays, nullptr);
}

TEST(StreamClose, BufferedRowLocksWithoutAStatementAreReportedAndDropped) {
  DB_SESSION session{};
  StreamPtr s = vek::test::make_stream(&session);
  // A count of three is set although no lock statement was ever prepared. Flush must answer with
  // its own code instead of trying to execute, and close must still bring the count to 0 so the
  // requests do not carry over to the next operation.
  s->row_locks.request_count = 3;
  EXPECT_EQ(DB_row_lock_flush(s.get()), TQ_ROW_LOCK_NOT_PREPARED);
  DB_stream_close(s.get(), 0, 0);
  EXPECT_EQ(s->row_locks.request_count, 0);
}

TEST(StreamRecord, OperationModeAndErrorRecord) {
  DB_SESSION session{};
  StreamPtr s = vek::test::make_stream(&session);
  // The values 4 and -1 lie outside the accepted modes and are refused, while 3 is accepted and
  // stored.
  EXPECT_EQ(DB_stream_set_operation_mode(s.get(), 4), TQ_INVALID_ARGUMENT);
  EXPECT_EQ(DB_stream_set_operation_mode(s.get(), -1), TQ_INVALID_ARGUMENT);
  EXPECT_EQ(DB_stream_set_operation_mode(s.get(), 3), 0);
  EXPECT_EQ(s->operation_mode, 3);

  // Old text is put into message2 first. Setting a database error must clear it, or the new error
  // would be shown with the second message of an earlier one.
  std::memset(s->xerr.message2, 'm', 100);
  DB_OCI_ERROR error{};
  error.ora_code = 942;
  vek::db::store(error.text, sizeof error.text, "ORA-00942: table or view does not exist");
  db_stream_set_dbms_error(s.get(), error);
  // The record is returned by value, so this copy does not follow later changes and has to be
  // fetched again after the clear.
  TQ_ERROR copy = DB_stream_get_xerr(s.get());
  EXPECT_EQ(copy.error_code, -51);
  EXPECT_EQ(copy.dbms_code, 942);
  EXPECT_STREQ(copy.message, error.text);
  EXPECT_STREQ(copy.message2, "");

  session.xerr.error_code = -37;
  session.xerr.dbms_code = 942;
  // The text fills message2 up to index 4094 and the terminator sits at 4095. The copy must carry
  // over all 4095 characters without cutting the last one.
  std::memset(session.xerr.message2, 'z', 4095);
  session.xerr.message2[4095] = '\0';
  db_stream_copy_xerr(&session, s.get());
  EXPECT_EQ(std::strlen(s->xerr.message2), 4095u);
  EXPECT_EQ(s->xerr.error_code, -37);

  DB_stream_clear_xerr(s.get());
  copy = DB_stream_get_xerr(s.get());
  EXPECT_EQ(copy.error_code, 0);
  EXPECT_EQ(copy.dbms_code, 0);
  EXPECT_STREQ(copy.message, "");
  EXPECT_STREQ(copy.message2, "");
  DB_stream_clear_xerr(nullptr);
  // A null stream has no record to read, so the caller gets one that carries the null-argument
  // code. Clearing a null stream is simply ignored.
  EXPECT_EQ(DB_stream_get_xerr(nullptr).error_code, TQ_NULL_ARGUMENT);
}

VEK_DATABASE_SUITE(StreamPrepare);

TEST(StreamPrepare, FailuresMapToProductCodes) {
  vek::test::SessionPtr session = vek::test::open_owner_session();
  ASSERT_NE(session, nullptr);
  // The way the instance code uses it: a zeroed record with its session set.
  auto* zero = zeroed<DB_STREAM>();
  zero->session = session.get();
  EXPECT_EQ(DB_stream_prepare_sql(zero, "SELECT 1 FROM dual", 1), 0);
  EXPECT_NE(zero->query.stmt.stmt, nullptr);
  // DB_stream_free releases what the record holds but not the record, so the calloc block is freed
  // separately and only afterwards.
  DB_stream_free(zero);
  std::free(zero);

  StreamPtr s = vek::test::make_stream(session.get());
  EXPECT_EQ(DB_stream_prepare_sql(s.get(), "SELECT 1 FROM dual", 0), 0);
  const struct {
    const char* sql;
    int code;
    int32_t ora;
  } cases[] = {{"SELECT x FROM no_such_table_here", TQ_TABLE_NOEXIST, 942},
               {"SELECT no_such_column FROM dual", TQ_COLUMN_NOEXIST, 904}};
  for (const auto& c : cases) {
    // Both failing statements run with preset 0 and 1 on the same stream, four prepares in a row,
    // so a failed prepare must leave the stream fit for the next. The return value is the
    // product's code, while the session record keeps the Oracle number, such as 942.
    for (int32_t preset : {0, 1}) {
      SCOPED_TRACE(std::string(c.sql) + (preset != 0 ? " preset" : ""));
      EXPECT_EQ(DB_stream_prepare_sql(s.get(), c.sql, preset), c.code);
      EXPECT_EQ(session->xerr.dbms_code, c.ora);
    }
  }
}

TEST(StreamClose, APendingLongFetchIsDrainedFirst) {
  vek::test::SessionPtr session = vek::test::open_owner_session();
  ASSERT_NE(session, nullptr);
  DB_SESSION* db = session.get();
  // The result is ignored on purpose: the drop fails when the table does not exist, and only
  // removes one left by an earlier run.
  db_sda_execute_immediate(db, "DROP TABLE close_long", 0, DB_EXEC_DDL);
  ASSERT_EQ(db_sda_execute_immediate(db, "CREATE TABLE close_long (n NUMBER(4), data LONG RAW)",
                                     0, DB_EXEC_DDL),
            0);
  // Two rows of 150000 bytes: each arrives in three pieces of a 60000-byte buffer.
  auto r = vek::test::Database::get().super(
      "INSERT INTO vek.close_long (n, data) SELECT g, decode(repeat('ab', 150000), 'hex') "
      "FROM generate_series(1, 2) g");
  ASSERT_TRUE(r.ok) << r.message;

  StreamPtr s = vek::test::make_stream(db);
  DB_SDA& sda = s->long_fetch.sda;
  sda.define_slots = 2;
  ASSERT_EQ(db_sda_prepare_stmt(&sda, "SELECT n, data FROM close_long ORDER BY n"), 0);
  // The fetch writes through the address of n, so the variable has to stay alive for as long as
  // the statement may fetch.
  int16_t n = 0;
  ASSERT_EQ(db_sda_define_by_pos(&sda, 1, &n, sizeof n, SQLT_INT, nullptr, nullptr, nullptr), 0);
  // The LONG RAW column is defined with no buffer and length 0. The fetch therefore stops with
  // DB_ORA_NEED_DATA as soon as it reaches the data, instead of completing the row.
  ASSERT_EQ(db_sda_define_by_pos(&sda, 2, nullptr, 0, SQLT_LBI, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(db_sda_execute_stmt(&sda, 0, DB_EXEC_DEFAULT), 0);
  // The status is stored in the stream, not in a local variable, because the close functions see
  // only the stream and need to learn from it that pieces are still pending.
  s->long_fetch.status = db_sda_fetch_stmt(&sda, 1);
  ASSERT_EQ(s->long_fetch.status, DB_ORA_NEED_DATA);
  EXPECT_EQ(db_stream_close_long(s.get()), 0);
  EXPECT_EQ(n, 1);
  // The cursor stands at the next row, which starts with its first piece.
  s->long_fetch.status = db_sda_fetch_stmt(&sda, 1);
  EXPECT_EQ(s->long_fetch.status, DB_ORA_NEED_DATA);
  // This time the pending second row is left to the full close, which must end the piecewise
  // fetch, reset the status and release the statement.
  DB_stream_close(s.get(), 0, 0);
  EXPECT_EQ(s->long_fetch.status, 0);
  EXPECT_EQ(s->long_fetch.sda.stmt, nullptr);
  db_sda_execute_immediate(db, "DROP TABLE close_long", 0, DB_EXEC_DDL);
}

TEST(StreamClose, TheLobRecordGivesBackTheLocatorsOfItsRows) {
  vek::test::SessionPtr session = vek::test::open_owner_session();
  ASSERT_NE(session, nullptr);
  StreamPtr s = vek::test::make_stream(session.get());
  ASSERT_EQ(db_lob_bind_alloc(session.get(), &s->lob, 3), 0);
  ASSERT_NE(s->lob.locators, nullptr);
  // LeakSanitizer fails the test when one of the three locators outlives the close.
  DB_stream_close(s.get(), 0, 0);
  EXPECT_EQ(s->lob.locators, nullptr);
  EXPECT_EQ(s->lob.row_count, 0);
  // The locators are gone, but the record keeps its session, so it can be allocated again without
  // another setup.
  EXPECT_EQ(s->lob.locator_sda.session, session.get());
  DB_stream_close(s.get(), 0, 0);
}

// A context whose handles cannot be made (no session, or a session with no environment)
// fails its prepare with the product's -51 and the reason in the session's record, not with
// the call interface's own status; the stream's prepare answers the same.
TEST(StatementResults, AContextWithoutHandlesFailsItsPrepareWithAProductCode) {
  DB_SDA sda;
  db_sda_init(nullptr, &sda);
  // With a null session there is no record to hold a reason, so only the return code can be
  // checked. The second half uses a zeroed session, where the message can be read as well.
  EXPECT_EQ(db_sda_prepare_stmt(&sda, "SELECT 1 FROM dual"), TQ_DBMS_ERROR);
  db_sda_free(&sda);

  DB_SESSION session{};
  db_sda_init(&session, &sda);
  EXPECT_EQ(db_sda_prepare_stmt(&sda, "SELECT 1 FROM dual"), TQ_DBMS_ERROR);
  EXPECT_EQ(session.xerr.error_code, TQ_DBMS_ERROR);
  EXPECT_NE(std::strstr(session.xerr.message, "Invalid OCI handle"), nullptr)
      << session.xerr.message;
  db_sda_free(&sda);

  StreamPtr s = vek::test::make_stream(&session);
  db_sda_init(&session, &sda);
  EXPECT_EQ(db_stream_prepare_stmt(s.get(), &sda, "SELECT 1 FROM dual"), TQ_DBMS_ERROR);
  db_sda_free(&sda);
  // Immediate execution is given no context by the caller, yet it must report the missing handles
  // with the same code as the two prepares.
  EXPECT_EQ(db_sda_execute_immediate(&session, "SELECT 1 FROM dual", 0, DB_EXEC_NORMAL),
            TQ_DBMS_ERROR);
}

}  // namespace
