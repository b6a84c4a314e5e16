package com.kolv.vek.client;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.List;
import java.util.function.BiFunction;
import java.util.function.ToIntBiFunction;
import org.junit.jupiter.api.Test;

/** Registration descriptions and the table registry: a table registered, altered, read back
 * by name, id and list, and unregistered. */
class RegistrationTest {
  static final int ROWID_VEK = 1;
  static final int ROWID_NONE = 3;

  static long info() {
    long[] out = {0};
    assertEquals(0, API.regiNew(out));
    assertNotEquals(0L, out[0]);
    return out[0];
  }

  record Text(String name, ToIntBiFunction<String, Long> set, BiFunction<String[], Long, Integer> get,
      String value, int room) {}

  static final Text[] TEXTS = {
    new Text("description", API::regiSetDescr, API::regiGetDescr, "Zählerstände \uD83D\uDCA1", 63),
    new Text("keyword", API::regiSetKeyword, API::regiGetKeyword, "DEFAULTS", 31),
    new Text("table", API::regiSetTableName, API::regiGetTableName, "VEK.SOME_TABLE", 225),
  };

  @Test
  void textsAreSetAndReadBackWholeAndTooLongOnesRefused() {
    long li = info();
    for (Text t : TEXTS) {
      String[] out = {null};
      assertEquals(0, t.set.applyAsInt(t.value, li), t.name);
      assertEquals(0, t.get.apply(out, li), t.name);
      assertEquals(t.value, out[0], t.name);
      assertEquals(Bridge.NULL_ARGUMENT, t.get.apply(null, li), t.name);
      assertEquals(Bridge.INVALID_ARGUMENT, t.get.apply(new String[0], li), t.name);
    }
    String[] out = {null};
    String full = "d".repeat(63);
    assertEquals(0, API.regiSetDescr(full, li));
    assertEquals(0, API.regiGetDescr(out, li));
    assertEquals(full, out[0]);
    assertEquals(Bridge.INVALID_ARGUMENT, API.regiSetDescr("d".repeat(64), li));
    assertEquals(0, API.regiFin(li));
  }

  @Test
  void numbersAndTheRowIdColumn() {
    long li = info();
    int[] out = {0};
    assertEquals(0, API.regiSetMinID(500L, li));
    assertEquals(0, API.regiGetMinID(out, li));
    assertEquals(500, out[0]);
    // Only the low 32 bits of a Java long go on.
    assertEquals(0, API.regiSetMinID((1L << 32) + 77, li));
    assertEquals(0, API.regiGetMinID(out, li));
    assertEquals(77, out[0]);
    assertEquals(0, API.regiSetRowIDCol("ID", (1L << 32) + ROWID_VEK, li));
    String[] column = {null};
    assertEquals(0, API.regiGetRowIDColName(column, li));
    assertEquals("ID", column[0]);
    assertEquals(0, API.regiGetRowIDColType(out, li));
    assertEquals(ROWID_VEK, out[0]);
    assertEquals(Bridge.INVALID_ARGUMENT, API.regiSetRowIDCol("ID", 9, li));
    assertEquals(0, API.regiGetAccess(out, li));
    assertEquals(-1, out[0]);
    assertEquals(0, API.regiFin(li));
  }

  @Test
  void predicatesAnswerOneOrZeroAndAFailureForWhatIsNoDescription() {
    long li = info();
    int[] out = {7};
    assertEquals(0, API.regiIsMV(out, li));
    assertEquals(0, out[0]);
    assertEquals(0, API.regiSetMV(true, li));
    assertEquals(0, API.regiIsMV(out, li));
    assertEquals(1, out[0]);
    assertEquals(0, API.regiHasLayer(out, li));
    assertEquals(0, out[0]);
    out[0] = 7;
    assertNotEquals(0, API.regiIsMV(out, 0L));
    assertNotEquals(0, API.regiHasLayer(out, 0L));
    assertEquals(7, out[0]);
    assertEquals(0, API.regiFin(li));
  }

  @Test
  void aTableIsRegisteredAlteredReadAndUnregistered() {
    long conn = Bridge.connect();
    long st = Bridge.stream(conn);
    assertEquals(0, API.tablesCreate("JV_REG", "", new String[] {"OID", "NAME"},
        new int[] {2, 5}, new int[] {10, 20}, new int[] {0, 0}, new int[] {0, 1}, conn));
    long li = info();
    assertEquals(0, API.regiSetTableName("VEK.JV_REG", li));
    assertEquals(0, API.regiSetRowIDCol("OID", ROWID_VEK, li));
    assertEquals(0, API.regiSetDescr("first", li));
    assertEquals(0, API.regsCreate(conn, li));
    int[] id = {0};
    assertEquals(0, API.regiGetID(id, li));
    assertTrue(id[0] > 0);

    long read = info();
    assertEquals(0, API.regsGetInfo(conn, read, "JV_REG"));
    String[] text = {null};
    assertEquals(0, API.regiGetDescr(text, read));
    assertEquals("first", text[0]);
    int[] date = new int[6];
    assertEquals(0, API.regiGetRegDate(date, read));
    assertTrue(date[5] >= 120 && date[4] >= 0 && date[4] <= 11 && date[3] >= 1, java.util.Arrays.toString(date));

    assertEquals(0, API.regiSetDescr("second", read));
    assertEquals(0, API.regsAlter(conn, read));
    long byId = info();
    assertEquals(0, API.regsGetInfoByID(conn, byId, (1L << 32) + id[0]));
    assertEquals(0, API.regiGetDescr(text, byId));
    assertEquals("second", text[0]);
    assertEquals(0, API.regiGetTableName(text, byId));
    assertTrue(text[0].endsWith("JV_REG"), text[0]);

    List<Object> names = new ArrayList<>();
    assertEquals(0, API.regsGetInfoList(conn, names));
    assertTrue(names.stream().anyMatch(n -> ((String) n).endsWith("JV_REG")), names.toString());
    assertTrue(names.stream().anyMatch(n -> ((String) n).endsWith("JV_VALUES")), names.toString());

    assertEquals(0, API.regsDelete(conn, "JV_REG"));
    long gone = info();
    assertNotEquals(0, API.regsGetInfo(conn, gone, "JV_REG"));
    int[] kept = {5, 5, 5, 5, 5, 5};
    assertNotEquals(0, API.regiGetRegDate(kept, 0L));
    assertArrayEquals(new int[] {5, 5, 5, 5, 5, 5}, kept);
    for (long l : new long[] {li, read, byId, gone}) assertEquals(0, API.regiFin(l));
    assertEquals(0, API.tablesDel("JV_REG", conn));
    assertEquals(0, API.streamFin(st));
    assertEquals(0, API.connectionFin(conn));
  }
}
