package com.kolv.vek.client;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import org.junit.jupiter.api.Disabled;
import org.junit.jupiter.api.Test;

/** Streams over the tables the launcher made: JV_VALUES (a column of every plain type) and
 * JV_FEATURES (a layer on SHAPE, geographic coordinates in whole degrees). */
class StreamTest extends Connected {
  static final String[] VALUE_COLUMNS = {"ID", "S", "I", "F", "D", "T", "B", "W"};

  @Test
  void valuesOfEveryTypeAndNullsTravelBothWays() {
    long st = Bridge.stream(conn);
    int[] closed = {-1};
    assertEquals(0, API.streamIsClosed(closed, st));
    assertEquals(1, closed[0]);
    assertEquals(0, API.streamInsertTable("JV_VALUES", VALUE_COLUMNS, st));
    assertEquals(0, API.streamIsClosed(closed, st));
    assertEquals(0, closed[0]);
    String text = "Grüße \uD83D\uDE00 ok";
    assertEquals(0, API.streamSetSmallint((short) 2, (short) -7, st));
    assertEquals(0, API.streamSetInteger((short) 3, 123456789, st));
    assertEquals(0, API.streamSetFloat((short) 4, 1.5f, st));
    assertEquals(0, API.streamSetDouble((short) 5, -2.25, st));
    assertEquals(0, API.streamSetString((short) 6, text, st));
    assertEquals(0, API.streamSetBlob((short) 7, new byte[] {1, 2, 3, (byte) 0xff}, st));
    assertEquals(0, API.streamSetDate((short) 8, 1500L, st));
    assertEquals(0, API.streamExecute(st));
    // A second row of NULLs, and one with an empty blob.
    for (int type = 1; type <= 7; ++type)
      assertEquals(0, API.streamSetNull((short) (type + 1), type, st), "type " + type);
    assertEquals(0, API.streamExecute(st));
    assertEquals(-53, API.streamSetNull((short) 2, 9, st));
    // Every column of a row is set: the rest of the third row NULL.
    for (int type : new int[] {1, 2, 3, 4, 7})
      assertEquals(0, API.streamSetNull((short) (type == 7 ? 8 : type + 1), type, st));
    assertEquals(0, API.streamSetString((short) 6, "empty", st));
    assertEquals(0, API.streamSetBlob((short) 7, new byte[0], st));
    assertEquals(0, API.streamExecute(st));
    assertEquals(0, API.streamClose(true, st));

    assertEquals(0, API.streamQuery(VALUE_COLUMNS, new String[] {"VEK.JV_VALUES"}, "ID > 0", st));
    int[] count = {0};
    assertEquals(0, API.streamColumnCount(count, st));
    assertEquals(8, count[0]);
    List<Object> description = new ArrayList<>();
    assertEquals(0, API.streamDescribeColumn((short) 6, description, st));
    assertEquals(5, description.size());
    assertEquals("T", ((String) description.get(0)).toUpperCase());
    assertEquals(5, description.get(1));
    assertEquals(40, description.get(2));
    assertEquals(0, API.streamExecute(st));

    int rows = 0, nulls = 0, empties = 0;
    int rc;
    while ((rc = API.streamFetch(st)) == 0) {
      ++rows;
      String[] t = {"unset"};
      int got = API.streamGetString((short) 6, t, st);
      Object[] blob = {null};
      if (got == Bridge.NO_VALUE) {
        ++nulls;
        assertEquals("unset", t[0]);
        short[] s = {11};
        int[] i = {11};
        float[] f = {11};
        double[] d = {11};
        int[] w = {11, 11, 11, 11, 11, 11};
        assertEquals(Bridge.NO_VALUE, API.streamGetSmallint((short) 2, s, st));
        assertEquals(Bridge.NO_VALUE, API.streamGetInteger((short) 3, i, st));
        assertEquals(Bridge.NO_VALUE, API.streamGetFloat((short) 4, f, st));
        assertEquals(Bridge.NO_VALUE, API.streamGetDouble((short) 5, d, st));
        assertEquals(Bridge.NO_VALUE, API.streamGetBlob((short) 7, blob, st));
        assertEquals(Bridge.NO_VALUE, API.streamGetDate((short) 8, w, st));
        assertEquals(11, s[0]);
        assertEquals(11, i[0]);
        assertEquals(11f, f[0]);
        assertEquals(11.0, d[0]);
        assertArrayEquals(new int[] {11, 11, 11, 11, 11, 11}, w);
        assertNull(blob[0]);
      } else if ("empty".equals(t[0])) {
        ++empties;
      } else {
        assertEquals(0, got);
        assertEquals(text, t[0]);
        short[] s = {0};
        int[] i = {0};
        float[] f = {0};
        double[] d = {0};
        int[] w = new int[6];
        assertEquals(0, API.streamGetSmallint((short) 2, s, st));
        assertEquals(0, API.streamGetInteger((short) 3, i, st));
        assertEquals(0, API.streamGetFloat((short) 4, f, st));
        assertEquals(0, API.streamGetDouble((short) 5, d, st));
        assertEquals(0, API.streamGetDate((short) 8, w, st));
        assertEquals(-7, s[0]);
        assertEquals(123456789, i[0]);
        assertEquals(1.5f, f[0]);
        assertEquals(-2.25, d[0]);
        // 1500 ms: second 1 of 1970-01-01 (the launcher runs the VM in UTC).
        assertArrayEquals(new int[] {1, 0, 0, 1, 0, 70}, w);
      }
    }
    assertEquals(Bridge.NO_VALUE, rc, "after the last row");
    assertEquals(3, rows);
    assertEquals(1, nulls);
    assertEquals(1, empties);
    assertEquals(0, API.streamFin(st));
  }

  @Test
  @Disabled("the client library does not bring blob values of a query back yet")
  void blobsComeBackAsTheyWentAndAnEmptyOneAsNull() {
    long st = Bridge.stream(conn);
    assertEquals(0, API.streamInsertTable("JV_VALUES", new String[] {"ID", "T", "B"}, st));
    byte[][] blobs = {{1, 2, 3, (byte) 0xff}, {}};
    for (int k = 0; k < blobs.length; ++k) {
      assertEquals(0, API.streamSetString((short) 2, "blob " + k, st));
      assertEquals(0, API.streamSetBlob((short) 3, blobs[k], st));
      assertEquals(0, API.streamExecute(st));
    }
    assertEquals(0, API.streamClose(false, st));
    assertEquals(0, API.streamQuery(new String[] {"T", "B"}, new String[] {"VEK.JV_VALUES"},
        "T LIKE 'blob %'", st));
    assertEquals(0, API.streamExecute(st));
    int rows = 0;
    while (API.streamFetch(st) == 0) {
      ++rows;
      String[] t = {null};
      Object[] blob = {null};
      assertEquals(0, API.streamGetString((short) 1, t, st));
      int k = Integer.parseInt(t[0].substring(5));
      // The client library keeps an empty blob as NULL.
      assertEquals(k == 0 ? 0 : Bridge.NO_VALUE, API.streamGetBlob((short) 2, blob, st));
      if (k == 0) assertArrayEquals(blobs[0], (byte[]) blob[0]);
    }
    assertEquals(2, rows);
    assertEquals(0, API.streamFin(st));
  }

  @Test
  void columnStatisticsComeInTheirOrder() {
    long st = Bridge.stream(conn);
    assertEquals(0, API.streamInsertTable("JV_VALUES", new String[] {"ID", "I", "T"}, st));
    for (int v : new int[] {4, 1, 3, 2}) {
      assertEquals(0, API.streamSetInteger((short) 2, v, st));
      assertEquals(0, API.streamSetString((short) 3, "stats", st));
      assertEquals(0, API.streamExecute(st));
    }
    assertEquals(0, API.streamFin(st));
    double[] out = new double[5];
    assertEquals(0, API.tablesStats("I", new String[] {"VEK.JV_VALUES"}, "T = 'stats'", out, conn));
    // count, minimum, maximum, average, standard deviation
    assertEquals(4, out[0]);
    assertEquals(1, out[1]);
    assertEquals(4, out[2]);
    assertEquals(2.5, out[3], 1e-9);
    assertTrue(out[4] > 1.1 && out[4] < 1.3, "deviation " + out[4]);
    double[] kept = {7, 7, 7, 7, 7};
    assertNotEquals(0, API.tablesStats("I", new String[] {"VEK.JV_NO_SUCH"}, "", kept, conn));
    assertArrayEquals(new double[] {7, 7, 7, 7, 7}, kept);
    assertEquals(Bridge.INVALID_ARGUMENT,
        API.tablesStats("I", new String[] {"VEK.JV_VALUES"}, "", new double[4], conn));
    assertEquals(Bridge.INVALID_ARGUMENT,
        API.tablesStats("I", new String[] {"T".repeat(200)}, "", out, conn));
  }

  /** The ids and names of JV_FEATURES' rows whose shapes meet the window (null: every row). */
  static Map<Integer, String> search(long st, double[] window) {
    assertEquals(0, API.streamQuery(new String[] {"ID", "NAME", "SHAPE"},
        new String[] {"VEK.JV_FEATURES"}, "ID > 0", st));
    long filter = 0;
    if (window != null) {
      filter = Bridge.shape(window[0], window[1], window[2], window[3]);
      assertEquals(0, API.streamSpaCon(new String[] {"VEK.JV_FEATURES"}, new String[] {"SHAPE"},
          new int[] {0}, new boolean[] {true}, new long[] {filter}, null, null,
          new boolean[] {true}, (short) 1, false, st));
    }
    assertEquals(0, API.streamExecute(st));
    Map<Integer, String> found = new TreeMap<>();
    long shape = Bridge.shape(0, 0, 1, 1);
    int rc;
    while ((rc = API.streamFetch(st)) == 0) {
      int[] id = {0};
      String[] name = {null};
      assertEquals(0, API.streamGetInteger((short) 1, id, st));
      assertEquals(0, API.streamGetString((short) 2, name, st));
      assertEquals(0, API.streamGetShape((short) 3, shape, st));
      double[] e = new double[4];
      assertEquals(0, API.shapeExtent(0, e, shape));
      // Every feature is the 4 by 4 box at 10 k.
      int k = Integer.parseInt(name[0].substring(1));
      assertArrayEquals(new double[] {10 * k, 0, 10 * k + 4, 4}, e, name[0]);
      found.put(id[0], name[0]);
    }
    assertEquals(Bridge.NO_VALUE, rc);
    API.shapeFin(shape);
    if (filter != 0) API.shapeFin(filter);
    assertEquals(0, API.streamClose(false, st));
    return found;
  }

  @Test
  void featuresAreInsertedSearchedFetchedUpdatedAndDeleted() {
    long st = Bridge.stream(conn);
    String[] columns = {"ID", "NAME", "SHAPE"};
    assertEquals(0, API.streamInsertTable("JV_FEATURES", columns, st));
    for (int k = 0; k < 8; ++k) {
      long shape = Bridge.shape(10 * k, 0, 10 * k + 4, 4);
      assertEquals(0, API.streamSetString((short) 2, "f" + k, st));
      assertEquals(0, API.streamSetShape((short) 3, shape, st));
      assertEquals(0, API.streamExecute(st), "row " + k);
      API.shapeFin(shape);
    }
    assertEquals(0, API.streamClose(false, st));

    Map<Integer, String> all = search(st, null);
    assertEquals(8, all.size(), all.toString());
    // The window covers the boxes at 20 and 30 only.
    Map<Integer, String> hit = search(st, new double[] {21, 1, 33, 3});
    assertEquals(List.of("f2", "f3"), new ArrayList<>(hit.values()));

    // One row by id, renamed through an update, then deleted.
    int id = hit.keySet().iterator().next();
    String[] name = {null};
    assertEquals(0, API.streamFetchRow("JV_FEATURES", id, new String[] {"NAME"}, st));
    assertEquals(0, API.streamGetString((short) 1, name, st));
    assertEquals("f2", name[0]);
    assertEquals(0, API.streamClose(false, st));
    assertEquals(0, API.streamUpdateTable("JV_FEATURES", new String[] {"NAME"}, "ID = " + id, st));
    assertEquals(0, API.streamSetString((short) 1, "renamed", st));
    assertEquals(0, API.streamExecute(st));
    assertEquals(0, API.streamClose(false, st));
    assertEquals(0, API.streamFetchRow("JV_FEATURES", id, new String[] {"NAME"}, st));
    assertEquals(0, API.streamGetString((short) 1, name, st));
    assertEquals("renamed", name[0]);
    assertEquals(0, API.streamClose(false, st));
    assertEquals(0, API.streamDelRow("JV_FEATURES", id, st));
    assertEquals(0, API.streamClose(false, st));
    Map<Integer, String> left = search(st, null);
    assertEquals(7, left.size());
    assertTrue(!left.containsKey(id));
    assertEquals(0, API.streamFin(st));
  }

  @Test
  void spatialMasksComeOnePerFilterOfAFetchedRow() {
    long st = Bridge.stream(conn);
    assertEquals(0, API.streamInsertTable("JV_FEATURES", new String[] {"ID", "NAME", "SHAPE"}, st));
    long box = Bridge.shape(1000, 0, 1004, 4);
    assertEquals(0, API.streamSetString((short) 2, "m100", st));
    assertEquals(0, API.streamSetShape((short) 3, box, st));
    assertEquals(0, API.streamExecute(st));
    assertEquals(0, API.streamClose(false, st));
    API.shapeFin(box);

    String[] tables = {"VEK.JV_FEATURES", "VEK.JV_FEATURES"};
    String[] columns = {"SHAPE", "SHAPE"};
    long window = Bridge.shape(999, 1, 1001, 3);
    int id = 0;
    for (boolean wanted : new boolean[] {true, false}) {
      assertEquals(0, API.streamQuery(new String[] {"ID"}, new String[] {"VEK.JV_FEATURES"},
          "NAME = 'm100'", st));
      assertEquals(0, API.streamSpaCon(tables, columns, new int[] {0, 0},
          new boolean[] {true, true}, new long[] {window, window}, null, null,
          new boolean[] {true, true}, (short) 1, wanted, st));
      assertEquals(0, API.streamExecute(st));
      int[] masks = {7, 7};
      assertEquals(-113, API.streamSpaMasks(masks, st), "no row fetched yet");
      assertEquals(0, API.streamFetch(st));
      if (wanted) {
        assertEquals(Bridge.NULL_ARGUMENT, API.streamSpaMasks(null, st));
        assertEquals(Bridge.INVALID_ARGUMENT, API.streamSpaMasks(new int[1], st),
            "room for one of two masks");
        assertEquals(0, API.streamSpaMasks(masks, st));
        assertArrayEquals(new int[] {0, 0}, masks);
      } else {
        assertEquals(-130, API.streamSpaMasks(masks, st), "none asked for");
        assertArrayEquals(new int[] {7, 7}, masks);
      }
      int[] got = {0};
      assertEquals(0, API.streamGetInteger((short) 1, got, st));
      id = got[0];
      assertEquals(0, API.streamClose(false, st));
    }
    API.shapeFin(window);
    assertEquals(0, API.streamDelRow("JV_FEATURES", id, st));
    assertEquals(0, API.streamFin(st));
  }

  @Test
  void constraintsAreClearedByANullTableListAndCheckedForLength() {
    long st = Bridge.stream(conn);
    assertEquals(0, API.streamQuery(new String[] {"ID"}, new String[] {"VEK.JV_FEATURES"},
        "ID > 0", st));
    assertEquals(0, API.streamSpaCon(null, null, null, null, null, null, null, null, (short) 0,
        false, st));
    String[] one = {"VEK.JV_FEATURES"};
    String[] col = {"SHAPE"};
    Object[][] cases = {
      {"no methods", Bridge.NULL_ARGUMENT, null, new boolean[] {true}, new boolean[] {true}},
      {"short truths", Bridge.INVALID_ARGUMENT, new int[] {0}, new boolean[0], new boolean[] {true}},
      {"short kinds", Bridge.INVALID_ARGUMENT, new int[] {0}, new boolean[] {true}, new boolean[0]},
      {"shape filter without shapes", Bridge.NULL_ARGUMENT, new int[] {0}, new boolean[] {true},
        new boolean[] {true}},
      {"id filter without ids", Bridge.NULL_ARGUMENT, new int[] {0}, new boolean[] {true},
        new boolean[] {false}},
    };
    for (Object[] c : cases)
      assertEquals((int) c[1], API.streamSpaCon(one, col, (int[]) c[2], (boolean[]) c[3], null,
          null, null, (boolean[]) c[4], (short) 1, false, st), (String) c[0]);
    assertEquals(Bridge.INVALID_ARGUMENT, API.streamSpaCon(new String[] {"A", "B"}, col,
        new int[2], new boolean[2], new long[2], null, null, new boolean[] {true, true},
        (short) 1, false, st));
    assertEquals(0, API.streamFin(st));
  }

  @Test
  void outArraysAndTextsAreCheckedBeforeTheCall() {
    long st = Bridge.stream(conn);
    assertEquals(Bridge.NULL_ARGUMENT, API.streamNew(conn, null));
    assertEquals(Bridge.INVALID_ARGUMENT, API.streamNew(conn, new long[0]));
    assertEquals(Bridge.NULL_ARGUMENT, API.streamQuery(null, new String[] {"VEK.JV_VALUES"}, "", st));
    assertEquals(Bridge.NULL_ARGUMENT, API.streamQuery(new String[] {"ID"}, null, "", st));
    assertEquals(Bridge.NULL_ARGUMENT, API.streamInsertTable("JV_VALUES", new String[] {null}, st));
    assertEquals(Bridge.INVALID_ARGUMENT, API.streamPrepareSql("SELECT 1\u0000", st));
    assertEquals(0, API.streamQuery(new String[] {"ID", "T"}, new String[] {"VEK.JV_VALUES"},
        "ID > 0", st));
    assertEquals(0, API.streamExecute(st));
    assertEquals(0, API.streamFetch(st));
    assertEquals(Bridge.NULL_ARGUMENT, API.streamGetInteger((short) 1, null, st));
    assertEquals(Bridge.INVALID_ARGUMENT, API.streamGetInteger((short) 1, new int[0], st));
    assertEquals(Bridge.NULL_ARGUMENT, API.streamGetString((short) 2, null, st));
    assertEquals(Bridge.INVALID_ARGUMENT, API.streamGetDate((short) 2, new int[5], st));
    assertEquals(Bridge.NULL_ARGUMENT, API.streamGetBlob((short) 2, null, st));
    assertEquals(Bridge.NULL_ARGUMENT, API.streamColumnCount(null, st));
    assertEquals(Bridge.NULL_ARGUMENT, API.streamDescribeColumn((short) 1, null, st));
    assertEquals(Bridge.NULL_ARGUMENT, API.streamIsClosed(null, st));
    assertEquals(0, API.streamFin(st));
  }
}
