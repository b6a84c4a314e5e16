package com.kolv.vek.client;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.function.IntSupplier;
import org.junit.jupiter.api.Test;

class LayerTest extends Connected {
  static final int SHAPE_TYPE_LINE = 0x4;
  static final int SHAPE_TYPE_AREA = 0x10;
  static final int LAYER_NOEXIST = -20;
  static final int LOCK_CONFLICT = -49;
  static final int NO_LOCK = -48;
  static final int INVALID_NAME = -322;
  static final int SELECT = 2;

  static long newInfo() {
    long[] out = {0};
    assertEquals(0, API.liNew(out));
    return out[0];
  }

  /** A registered table of features the system numbers and an area layer on its SHAPE column,
   * in JV_FEATURES' coordinate reference; the new layer's description. */
  static long createLayer(String table) {
    assertEquals(0, API.tablesCreate(table, "", new String[] {"ID", "NAME", "SHAPE"},
        new int[] {2, 5, 2}, new int[] {10, 16, 10}, new int[] {0, 0, 0}, new int[] {0, 1, 1},
        conn));
    long[] reg = {0};
    assertEquals(0, API.regiNew(reg));
    assertEquals(0, API.regiSetTableName("VEK." + table, reg[0]));
    assertEquals(0, API.regiSetRowIDCol("ID", RegistrationTest.ROWID_VEK, reg[0]));
    assertEquals(0, API.regsCreate(conn, reg[0]));
    assertEquals(0, API.regiFin(reg[0]));

    long[] cref = {0};
    assertEquals(0, API.crefNew(cref));
    assertEquals(0, API.crefSetCSysID(4326, cref[0]));
    assertEquals(0, API.crefSetUnit(0, new double[] {0, 0, 1}, cref[0]));
    long li = newInfo();
    assertEquals(0, API.liSetCoordRef(cref[0], li));
    assertEquals(0, API.crefFin(cref[0]));
    assertEquals(0, API.liSetSpaCol("VEK." + table, "SHAPE", li));
    assertEquals(0, API.liSetTypes(SHAPE_TYPE_AREA | SHAPE_TYPE_LINE, li));
    assertEquals(0, API.liSetGrids(new double[] {20000, 0, 0}, li));
    assertEquals(0, API.liSetExt(new double[] {-180, -90, 180, 90}, li));
    assertEquals(0, API.layersCreate(li, 0, 0, conn));
    return li;
  }

  static void insertBoxes(String table, double[][] boxes) {
    long st = Bridge.stream(conn);
    assertEquals(0, API.streamInsertTable(table, new String[] {"ID", "NAME", "SHAPE"}, st));
    char name = 'a';
    for (double[] b : boxes) {
      long shape = Bridge.shape(b[0], b[1], b[2], b[3]);
      assertEquals(0, API.streamSetString((short) 2, String.valueOf(name++), st));
      assertEquals(0, API.streamSetShape((short) 3, shape, st));
      assertEquals(0, API.streamExecute(st));
      API.shapeFin(shape);
    }
    assertEquals(0, API.streamFin(st));
  }

  static int layerId(long li) {
    int[] id = {0};
    assertEquals(0, API.liGetID(id, li));
    return id[0];
  }

  static boolean loadOnly(String table) {
    long li = newInfo();
    assertEquals(0, API.layersInfo2(table, "SHAPE", li, conn));
    int[] out = {7};
    assertEquals(0, API.liIsLO(out, li));
    assertEquals(0, API.liFin(li));
    return out[0] == 1;
  }

  /** Whether the connection's list of layers names the table's SHAPE layer. */
  static boolean listed(String table, long connection) {
    List<Object> layers = new ArrayList<>();
    assertEquals(0, API.layersList(layers, connection));
    assertEquals(0, layers.size() % 2, layers.toString());
    boolean found = false;
    for (int k = 0; k < layers.size(); k += 2)
      found |= ((String) layers.get(k)).toUpperCase().endsWith("." + table)
          && "SHAPE".equals(layers.get(k + 1));
    return found;
  }

  @Test
  void aLayerIsCreatedDescribedAlteredMeasuredLockedTruncatedAndDeleted() {
    final String table = "JV_LAYERED";
    long created = createLayer(table);
    int id = layerId(created);
    assertTrue(id > 0, "the description takes the new layer's id");
    assertEquals(0, API.liFin(created));

    long byName = newInfo(), byId = newInfo();
    assertEquals(0, API.layersInfo2(table, "SHAPE", byName, conn));
    assertEquals(id, layerId(byName));
    assertEquals(0, API.layersInfo1(id, byId, conn));
    assertEquals(id, layerId(byId));
    String[] names = {null, null};
    assertEquals(0, API.liGetSpaCol(names, byId));
    assertTrue(names[0].toUpperCase().endsWith(table), names[0]);
    assertEquals("SHAPE", names[1]);

    assertTrue(listed(table, conn));

    assertEquals(0, API.liSetLO(1, byName));
    assertEquals(0, API.layersAlter(byName, conn));
    assertTrue(loadOnly(table));
    assertEquals(0, API.liSetLO(0, byName));
    assertEquals(0, API.layersAlter(byName, conn));
    assertTrue(!loadOnly(table));

    insertBoxes(table, new double[][] {{10, 10, 14, 14}, {20, 0, 30, 5}, {40, 40, 41, 42}});
    double[] extent = {-1, -1, -1, -1, -1, -1};
    assertEquals(0, API.layersExtent(table, "SHAPE", new String[0], "", extent, conn));
    assertArrayEquals(new double[] {10, 0, 41, 42, 0, 0}, extent);
    assertEquals(0, API.layersExtent(table, "SHAPE", new String[0], "NAME = 'b'", extent, conn));
    assertArrayEquals(new double[] {20, 0, 30, 5, 0, 0}, extent, "the where clause's one box");

    int[] ints = new int[16];
    double[] doubles = new double[7];
    assertEquals(0, API.layersStats(table, "SHAPE", ints, doubles, conn));
    assertEquals(id, ints[0]);
    assertEquals(3, ints[8], "area count: " + Arrays.toString(ints));
    assertEquals(3, ints[10], "total count: " + Arrays.toString(ints));
    assertTrue(ints[12] >= 1 && ints[12] <= ints[13], "feature id range " + Arrays.toString(ints));
    assertEquals(2, doubles[0], "smallest area: " + Arrays.toString(doubles));
    assertEquals(50, doubles[1], "largest area: " + Arrays.toString(doubles));

    int[] index = new int[40];
    Arrays.fill(index, -1);
    assertEquals(0, API.layersIxStats(table, "SHAPE", index, conn));
    int levels = index[0];
    assertTrue(levels >= 1 && levels <= 3, Arrays.toString(index));
    assertTrue(index[1] >= 1, "the grid index holds the features: " + Arrays.toString(index));
    for (int k = 1 + 13 * levels; k < index.length; ++k)
      assertEquals(-1, index[k], "beyond the levels: " + k);
    int[] tooShort = new int[13 * levels];
    Arrays.fill(tooShort, 5);
    assertEquals(Bridge.INVALID_ARGUMENT, API.layersIxStats(table, "SHAPE", tooShort, conn));
    assertTrue(Arrays.stream(tooShort).allMatch(v -> v == 5), "a short array is left alone");

    // Two grid levels: the count and thirteen values for each, nothing beyond.
    assertEquals(0, API.liSetGrids(new double[] {5, 50, 0}, byName));
    assertEquals(0, API.layersAlter(byName, conn));
    Arrays.fill(index, -1);
    assertEquals(0, API.layersIxStats(table, "SHAPE", index, conn));
    assertEquals(2, index[0], Arrays.toString(index));
    assertTrue(index[1] >= 1 && index[14] >= 0, Arrays.toString(index));
    for (int k = 27; k < index.length; ++k) assertEquals(-1, index[k], "beyond the levels: " + k);
    int[] twentySix = new int[26];
    assertEquals(Bridge.INVALID_ARGUMENT, API.layersIxStats(table, "SHAPE", twentySix, conn));

    // An exclusive area lock keeps a second connection out of that area only.
    long other = Bridge.connect();
    double[] area = {0, 0, 25, 25}, inside = {10, 10, 12, 12}, apart = {100, 60, 110, 70};
    assertEquals(0, API.layersLockArea(table, "SHAPE", area, false, conn));
    assertEquals(LOCK_CONFLICT, API.layersLockArea(table, "SHAPE", inside, false, other));
    assertEquals(0, API.layersLockArea(table, "SHAPE", apart, false, other));
    assertEquals(0, API.layersUnlock(table, "SHAPE", other));
    assertEquals(0, API.layersModLock(table, "SHAPE", apart, false, conn));
    assertEquals(0, API.layersLockArea(table, "SHAPE", inside, false, other),
        "the modified lock left the first area");
    assertEquals(0, API.layersUnlock(table, "SHAPE", other));
    assertEquals(0, API.layersUnlock(table, "SHAPE", conn));
    assertEquals(0, API.layersLock(table, "SHAPE", true, conn));
    assertEquals(0, API.layersLock(table, "SHAPE", true, other), "two shared locks agree");
    assertEquals(0, API.layersUnlock(table, "SHAPE", other));
    assertEquals(0, API.layersUnlock(table, "SHAPE", conn));
    assertEquals(NO_LOCK, API.layersUnlock(table, "SHAPE", conn));
    API.connectionFin(other);

    // The second user sees the layer only while it holds the grant.
    long second = Bridge.connect(Bridge.SECOND_USER, Bridge.SECOND_PASSWORD);
    assertTrue(!listed(table, second));
    assertEquals(0, API.layersGrant(table, "SHAPE", Bridge.SECOND_USER, SELECT, false, conn));
    assertTrue(listed(table, second));
    assertEquals(0, API.layersRevoke(table, "SHAPE", Bridge.SECOND_USER, SELECT, conn));
    assertTrue(!listed(table, second));
    API.connectionFin(second);

    assertEquals(0, API.layersTruncate(table, "SHAPE", conn));
    assertEquals(0, API.layersStats(table, "SHAPE", ints, doubles, conn));
    assertEquals(0, ints[10], "the features went with the truncate");

    assertEquals(0, API.layersDel(table, "SHAPE", conn));
    assertEquals(LAYER_NOEXIST, API.layersInfo2(table, "SHAPE", byId, conn));
    assertEquals(0, API.liFin(byName));
    assertEquals(0, API.liFin(byId));
    assertEquals(0, API.regsDelete(conn, table));
    assertEquals(0, API.tablesDel(table, conn));
  }

  record Refusal(String what, int code, IntSupplier call) {}

  @Test
  void refusalsAnswerTheirCodeAndLeaveOutValuesAlone() {
    long li = newInfo();
    int[] ints = new int[16];
    double[] doubles = new double[7];
    Arrays.fill(ints, 9);
    Arrays.fill(doubles, 9);
    final String t = "JV_FEATURES";
    final String c = "SHAPE";
    Refusal[] cases = {
      new Refusal("no list", Bridge.NULL_ARGUMENT, () -> API.layersList(null, conn)),
      new Refusal("no extent array", Bridge.NULL_ARGUMENT,
          () -> API.layersExtent(t, c, new String[0], "", null, conn)),
      new Refusal("a short extent array", Bridge.INVALID_ARGUMENT,
          () -> API.layersExtent(t, c, new String[0], "", new double[5], conn)),
      new Refusal("no table list for the extent", Bridge.NULL_ARGUMENT,
          () -> API.layersExtent(t, c, null, "", doubles, conn)),
      new Refusal("no int statistics", Bridge.NULL_ARGUMENT,
          () -> API.layersStats(t, c, null, doubles, conn)),
      new Refusal("short int statistics", Bridge.INVALID_ARGUMENT,
          () -> API.layersStats(t, c, new int[15], doubles, conn)),
      new Refusal("short double statistics", Bridge.INVALID_ARGUMENT,
          () -> API.layersStats(t, c, ints, new double[6], conn)),
      new Refusal("statistics of a missing layer", LAYER_NOEXIST,
          () -> API.layersStats("JV_NO_SUCH_TABLE", c, ints, doubles, conn)),
      new Refusal("the extent of a missing layer", LAYER_NOEXIST,
          () -> API.layersExtent("JV_NO_SUCH_TABLE", c, new String[0], "", doubles, conn)),
      new Refusal("no index statistics array", Bridge.NULL_ARGUMENT,
          () -> API.layersIxStats(t, c, null, conn)),
      new Refusal("an empty index statistics array", Bridge.INVALID_ARGUMENT,
          () -> API.layersIxStats(t, c, new int[0], conn)),
      new Refusal("no area", Bridge.NULL_ARGUMENT,
          () -> API.layersLockArea(t, c, null, true, conn)),
      new Refusal("a short area", Bridge.INVALID_ARGUMENT,
          () -> API.layersLockArea(t, c, new double[3], true, conn)),
      new Refusal("a short modified area", Bridge.INVALID_ARGUMENT,
          () -> API.layersModLock(t, c, new double[3], true, conn)),
      new Refusal("a lock on a missing layer", LAYER_NOEXIST,
          () -> API.layersModLock("JV_NO_SUCH_TABLE", c, new double[4], true, conn)),
      new Refusal("no lock to free", NO_LOCK, () -> API.layersUnlock(t, c, conn)),
      new Refusal("a table with SQL", INVALID_NAME, () -> API.layersDel(t + "; DROP", c, conn)),
      new Refusal("a column with a quote", INVALID_NAME,
          () -> API.layersTruncate(t, "SH'APE", conn)),
      new Refusal("a table with U+0000", Bridge.INVALID_ARGUMENT,
          () -> API.layersLock("JV_\u0000", c, true, conn)),
      new Refusal("no column", Bridge.NULL_ARGUMENT, () -> API.layersInfo2(t, null, li, conn)),
      new Refusal("into no description", -2, () -> API.layersInfo2(t, c, 0L, conn)),
      new Refusal("id 0", Bridge.INVALID_ARGUMENT, () -> API.layersInfo1(0, li, conn)),
      new Refusal("grant to a list of users", INVALID_NAME,
          () -> API.layersGrant(t, c, "A,B", 2, false, conn)),
      new Refusal("revoke nothing", Bridge.INVALID_ARGUMENT,
          () -> API.layersRevoke(t, c, "A", 0, conn)),
      new Refusal("create from an empty description", INVALID_NAME,
          () -> API.layersCreate(li, 0, 0, conn)),
      new Refusal("alter what is no description", -2, () -> API.layersAlter(0L, conn)),
    };
    for (Refusal r : cases) assertEquals(r.code, r.call.getAsInt(), r.what);
    assertTrue(Arrays.stream(ints).allMatch(v -> v == 9), Arrays.toString(ints));
    assertTrue(Arrays.stream(doubles).allMatch(v -> v == 9), Arrays.toString(doubles));

    List<Object> none = new ArrayList<>();
    assertTrue(API.layersList(none, 0L) != 0);
    assertTrue(none.isEmpty());
    assertEquals(0, API.liFin(li));
  }
}
