package com.kolv.vek.client;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Disabled;
import org.junit.jupiter.api.Test;

/** Log files over JV_VALUES' row ids: filled, counted, combined, read back and described. */
class LogTest {
  static final int OPEN_NEW = 1;
  static final int OPEN_READ = 0;
  static final int NO_MORE = -4;

  long conn;

  @BeforeEach
  void connect() {
    conn = Bridge.connect();
  }

  @AfterEach
  void disconnect() {
    API.connectionFin(conn);
  }

  /** A new log file of ids; closed again. */
  void fill(String name, int... ids) {
    fill(false, name, ids);
  }

  void fill(boolean persistent, String name, int... ids) {
    long[] log = {0};
    assertEquals(0, API.logNew(conn, name, "JV_VALUES", OPEN_NEW, persistent, log), name);
    assertEquals(0, API.logAddFeatures(conn, log[0], ids.length, ids), name);
    assertEquals(0, API.logClose(conn, log[0]), name);
  }

  List<Object> ids(String name) {
    long[] info = {0};
    assertEquals(0, API.logiNew(info));
    assertEquals(0, API.logsGetByName(conn, name, info[0]));
    long[] log = {0};
    assertEquals(0, API.logsOpen(conn, info[0], OPEN_READ, log));
    List<Object> out = new ArrayList<>();
    int rc;
    while ((rc = API.logsGetIDList(conn, log[0], 2, out)) == 0) {}
    assertEquals(NO_MORE, rc);
    assertEquals(0, API.logsFin(conn, log[0]));
    assertEquals(0, API.logiFin(info[0]));
    out.sort(null);
    return out;
  }

  int count(String name) {
    long[] log = {0};
    assertEquals(0, API.logNew(conn, name, "JV_VALUES", OPEN_READ, false, log));
    int[] out = {-1};
    assertEquals(0, API.logCount(conn, out, log[0]));
    assertEquals(0, API.logClose(conn, log[0]));
    return out[0];
  }

  @Test
  void aLogFileIsFilledCountedAndReadBack() {
    long[] log = {0};
    assertEquals(0, API.logNew(conn, "JV_LOG_A", "JV_VALUES", OPEN_NEW, false, log));
    assertEquals(0, API.logAddFeature(conn, log[0], 7));
    // Only the first count ids of the array go in.
    assertEquals(0, API.logAddFeatures(conn, log[0], 3, new int[] {1, 2, 7, 99}));
    int[] out = {-1};
    assertEquals(0, API.logCount(conn, out, log[0]));
    assertEquals(3, out[0]);
    out[0] = -1;
    assertEquals(0, API.logsCount(conn, log[0], out));
    assertEquals(3, out[0]);
    assertEquals(0, API.logFin(conn, log[0]));
    assertEquals(List.of(1L, 2L, 7L), ids("JV_LOG_A"));
    assertEquals(0, API.logDelete(conn, "JV_LOG_A"));
  }

  @Test
  void aCountThatFailsReturnsItsCodeAndLeavesOutAlone() {
    int[] out = {42};
    int rc = API.logCount(conn, out, 123456);
    assertTrue(rc < 0, "logCount: " + rc);
    assertEquals(42, out[0]);
    rc = API.logsCount(conn, 123456, out);
    assertTrue(rc < 0, "logsCount: " + rc);
    rc = API.logsCountIDs(conn, 123456, out);
    assertTrue(rc < 0, "logsCountIDs: " + rc);
    assertEquals(42, out[0]);
  }

  @Test
  void aSortReturnsTheSortsResultAndWritesItToo() {
    fill("JV_LOG_S", 3, 1, 3);
    int[] out = {42};
    assertEquals(0, API.logSort(conn, "JV_LOG_S", out));
    assertEquals(0, out[0]);
    out[0] = 42;
    int rc = API.logsSort(conn, "JV_LOG_NOT_THERE", out);
    assertTrue(rc < 0, "logsSort: " + rc);
    assertEquals(rc, out[0]);
    assertEquals(0, API.logsDelete(conn, "JV_LOG_S"));
  }

  interface Combine {
    int apply(long conn, String a, String b, String result);
  }

  record Operation(String name, Combine combine, List<Object> expected) {}

  @Test
  void combinationsOfTwoLogFiles() {
    fill("JV_LOG_1", 1, 2, 3);
    fill("JV_LOG_2", 2, 3, 4);
    Operation[] operations = {
      new Operation("intersect", API::logIntersect, List.of(2L, 3L)),
      new Operation("union", API::logUnion, List.of(1L, 2L, 3L, 4L)),
      new Operation("difference", API::logDifference, List.of(1L)),
      new Operation("symmetrical difference", API::logSymmetricalDifference, List.of(1L, 4L)),
      new Operation("logs intersect", API::logsIntersect, List.of(2L, 3L)),
      new Operation("logs union", API::logsUnion, List.of(1L, 2L, 3L, 4L)),
      new Operation("logs difference", API::logsDifference, List.of(1L)),
      new Operation("logs symmetrical difference", API::logsSymmetricalDifference, List.of(1L, 4L)),
    };
    for (Operation o : operations) {
      API.logDelete(conn, "JV_LOG_R");
      assertEquals(0, o.combine.apply(conn, "JV_LOG_1", "JV_LOG_2", "JV_LOG_R"), o.name);
      assertEquals(o.expected, ids("JV_LOG_R"), o.name);
      assertEquals(o.expected.size(), count("JV_LOG_R"), o.name);
    }
    assertEquals(0, API.logCopy(conn, "JV_LOG_1", "JV_LOG_C"));
    assertEquals(List.of(1L, 2L, 3L), ids("JV_LOG_C"));
    assertEquals(0, API.logsCopy(conn, "JV_LOG_2", "JV_LOG_C"));
    assertEquals(List.of(2L, 3L, 4L), ids("JV_LOG_C"));
    List<Object> names = new ArrayList<>();
    assertEquals(0, API.logsGetByTable(conn, "", "JV_VALUES", names));
    for (String n : new String[] {"JV_LOG_1", "JV_LOG_2", "JV_LOG_R", "JV_LOG_C"})
      assertTrue(names.stream().anyMatch(x -> ((String) x).endsWith(n)), n + " in " + names);
    for (String n : new String[] {"JV_LOG_1", "JV_LOG_2", "JV_LOG_R", "JV_LOG_C"})
      assertEquals(0, API.logDelete(conn, n), n);
  }

  @Test
  void madeNamesAreNewAndListedByOwner() {
    String[] a = {null}, b = {null};
    assertEquals(0, API.logMakeName(conn, a));
    assertEquals(0, API.logsMakeName(conn, b));
    assertNotEquals(null, a[0]);
    assertNotEquals(a[0], b[0]);
    List<Object> names = new ArrayList<>();
    assertNotEquals(0, API.logsGetByOwner(conn, "NOBODY_HERE", names));
    assertTrue(names.isEmpty());
    fill(a[0], 5);
    assertEquals(0, API.logsGetByOwner(conn, "", names));
    assertTrue(names.stream().anyMatch(x -> ((String) x).endsWith(a[0])), a[0] + " in " + names);
    assertEquals(0, API.logDelete(conn, a[0]));
  }

  @Test
  void aDescriptionMakesAndDescribesALogFile() {
    long[] info = {0};
    assertEquals(0, API.logiNew(info));
    long li = info[0];
    int[] flag = {7};
    assertEquals(0, API.logiGetPersistence(flag, li));
    assertEquals(0, flag[0]);
    assertEquals(0, API.logiSetName("JV_LOG_D", li));
    assertEquals(0, API.logiSetPersistence(true, li));
    assertEquals(0, API.logiGetPersistence(flag, li));
    assertEquals(1, flag[0]);
    // A table target takes no column, whatever Java passes.
    assertEquals(0, API.logiSetTargetObject(1, "JV_VALUES", "IGNORED", li));
    int[] kind = {0};
    assertEquals(0, API.logiGetType(kind, li));
    assertEquals(1, kind[0]);
    String[] text = {"kept"};
    assertEquals(0, API.logiGetSpatialCol(text, li));
    assertEquals("kept", text[0]);
    assertEquals(0, API.logiGetTableName(text, li));
    assertTrue(text[0].endsWith("JV_VALUES"), text[0]);
    assertEquals(0, API.logsCreate(conn, li));
    long[] id = {0};
    assertEquals(0, API.logiGetID(id, li));
    assertTrue(id[0] > 0);
    assertEquals(0, API.logiGetName(text, li));
    assertTrue(text[0].endsWith("JV_LOG_D"), text[0]);
    assertEquals(0, API.logiSetPersistence(false, li));
    assertEquals(0, API.logsAlter(conn, li));
    long[] other = {0};
    assertEquals(0, API.logiNew(other));
    assertEquals(0, API.logsGetByName(conn, "JV_LOG_D", other[0]));
    assertEquals(0, API.logiGetPersistence(flag, other[0]));
    assertEquals(0, flag[0]);
    assertEquals(0, API.logiFin(other[0]));
    // A layer target carries its spatial column.
    assertEquals(0, API.logiSetTargetObject(2, "JV_FEATURES", "SHAPE", li));
    assertEquals(0, API.logiGetSpatialCol(text, li));
    assertEquals("SHAPE", text[0]);
    assertEquals(0, API.logsDelete(conn, "JV_LOG_D"));
    assertEquals(0, API.logiFin(li));
  }

  @Test
  void whatIsNoDescriptionGetsACodeNotAnAnswer() {
    int[] flag = {7};
    assertNotEquals(0, API.logiGetPersistence(flag, 0L));
    assertEquals(7, flag[0]);
  }

  @Test
  void badArraysAndCountsAreRefusedBeforeTheCall() {
    assertEquals(Bridge.INVALID_ARGUMENT, API.logAddFeatures(conn, 1, 5, new int[] {1, 2}));
    assertEquals(Bridge.INVALID_ARGUMENT, API.logsAddFeatures(conn, 1, -1, new int[] {1}));
    assertEquals(Bridge.NULL_ARGUMENT, API.logAddFeatures(conn, 1, 0, null));
    assertEquals(Bridge.INVALID_ARGUMENT, API.logExtent("L", null, null, new double[5], conn));
    assertEquals(Bridge.INVALID_ARGUMENT, API.logsGetIDList(conn, 1, -1, new ArrayList<>()));
    assertEquals(Bridge.INVALID_ARGUMENT, API.logiSetName("a\u0000b", 0L));
  }

  /** A registered table of three rows the system numbers; the ids of the two "log t%" rows
   * go into the log file JV_LOG_Q. */
  List<String> queryThroughALogFile() {
    assertEquals(0, API.tablesCreate("JV_LOGROWS", "", new String[] {"ID", "T"},
        new int[] {2, 5}, new int[] {10, 20}, new int[] {0, 0}, new int[] {0, 1}, conn));
    long[] reg = {0};
    assertEquals(0, API.regiNew(reg));
    assertEquals(0, API.regiSetTableName("VEK.JV_LOGROWS", reg[0]));
    assertEquals(0, API.regiSetRowIDCol("ID", 1, reg[0]));
    assertEquals(0, API.regsCreate(conn, reg[0]));
    assertEquals(0, API.regiFin(reg[0]));
    long st = Bridge.stream(conn);
    assertEquals(0, API.streamInsertTable("JV_LOGROWS", new String[] {"ID", "T"}, st));
    for (String t : new String[] {"log one", "log two", "log three"}) {
      assertEquals(0, API.streamSetString((short) 2, t, st));
      assertEquals(0, API.streamExecute(st));
    }
    assertEquals(0, API.streamClose(true, st));
    assertEquals(0, API.streamQuery(new String[] {"ID"}, new String[] {"VEK.JV_LOGROWS"},
        "T LIKE 'log t%'", st));
    assertEquals(0, API.streamExecute(st));
    long[] log = {0};
    assertEquals(0, API.logNew(conn, "JV_LOG_Q", "JV_LOGROWS", OPEN_NEW, true, log));
    int[] id = {0};
    while (API.streamFetch(st) == 0) {
      assertEquals(0, API.streamGetInteger((short) 1, id, st));
      assertEquals(0, API.logAddFeature(conn, log[0], id[0]));
    }
    assertEquals(0, API.logClose(conn, log[0]));
    assertEquals(0, API.streamClose(true, st));
    assertEquals(0, API.streamQueryLogfile("JV_LOG_Q", new String[] {"T"},
        new String[] {"VEK.JV_LOGROWS"}, null, st));
    assertEquals(0, API.streamExecute(st));
    List<String> found = new ArrayList<>();
    String[] t = {null};
    while (API.streamFetch(st) == 0) {
      assertEquals(0, API.streamGetString((short) 1, t, st));
      found.add(t[0]);
    }
    found.sort(null);
    assertEquals(0, API.streamFin(st));
    assertEquals(0, API.logDelete(conn, "JV_LOG_Q"));
    assertEquals(0, API.regsDelete(conn, "JV_LOGROWS"));
    assertEquals(0, API.tablesDel("JV_LOGROWS", conn));
    return found;
  }

  @Test
  void aStreamReadsTheRowsOfALogFile() {
    List<String> found = queryThroughALogFile();
    assertTrue(found.containsAll(List.of("log three", "log two")), found.toString());
  }

  @Test
  @Disabled("the server does not restrict a log file's query to the log file's ids yet")
  void aStreamReadsOnlyTheRowsOfALogFile() {
    assertEquals(List.of("log three", "log two"), queryThroughALogFile());
  }
}
