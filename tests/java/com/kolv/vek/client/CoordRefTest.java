package com.kolv.vek.client;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/** Coordinate references: their system by code and by text, and the units and ranges of XY,
 * Z and measures. */
class CoordRefTest {
  static final int XY = 0, Z = 1, M = 2;
  long cref;

  @BeforeEach
  void create() {
    long[] out = {0};
    assertEquals(0, API.crefNew(out));
    cref = out[0];
  }

  @AfterEach
  void free() {
    assertEquals(0, API.crefFin(cref));
  }

  @Test
  void theSystemByCodeAndByText() {
    assertEquals(0, API.crefSetCSysID(4326, cref));
    int[] id = {0};
    assertEquals(0, API.crefGetCSysID(id, cref));
    assertEquals(4326, id[0]);
    String[] text = {null};
    assertEquals(0, API.crefGetCSysDesc(text, cref));
    assertTrue(text[0].contains("WGS") && text[0].contains("84"), text[0]);
    long[] other = {0};
    assertEquals(0, API.crefNew(other));
    assertEquals(0, API.crefSetCSysDesc(text[0], other[0]));
    String[] again = {null};
    assertEquals(0, API.crefGetCSysDesc(again, other[0]));
    assertEquals(text[0], again[0]);
    String[] kept = {"kept"};
    int rc = API.crefSetCSysDesc("no system at all", other[0]);
    assertTrue(rc < 0, "a refused text: " + rc);
    assertEquals(0, API.crefFin(other[0]));
    assertNotEquals(0, API.crefGetCSysDesc(kept, 0L));
    assertEquals("kept", kept[0]);
  }

  @Test
  void unitsOfEveryDimension() {
    for (int which : new int[] {XY, 3, -1}) {
      assertEquals(0, API.crefSetUnit(which, new double[] {-180, -90, 1000}, cref), "which " + which);
      double[] out = {0, 0, 0, 99};
      assertEquals(0, API.crefGetUnit(which, out, cref), "which " + which);
      assertArrayEquals(new double[] {-180, -90, 1000, 99}, out, "which " + which);
    }
    for (int which : new int[] {Z, M}) {
      assertEquals(0, API.crefSetUnit(which, new double[] {-50, 100}, cref));
      double[] out = {0, 0, 99};
      assertEquals(0, API.crefGetUnit(which, out, cref));
      assertArrayEquals(new double[] {-50, 100, 99}, out);
    }
    assertEquals(Bridge.INVALID_ARGUMENT, API.crefGetUnit(XY, new double[2], cref));
    assertEquals(Bridge.INVALID_ARGUMENT, API.crefGetUnit(Z, new double[1], cref));
  }

  @Test
  void rangesOfEveryDimension() {
    assertEquals(0, API.crefSetRange(XY, new double[] {-10, -20, 30, 40}, cref));
    double[] envelope = new double[4];
    assertEquals(0, API.crefGetRange(XY, envelope, cref));
    assertTrue(envelope[0] <= -10 && envelope[1] <= -20 && envelope[2] >= 30 - 1e-9
        && envelope[3] >= 40 - 1e-9,
        java.util.Arrays.toString(envelope));
    // Measures take two values; a third is not read.
    assertEquals(0, API.crefSetRange(M, new double[] {5, 500, Double.NaN}, cref));
    double[] range = {0, 0};
    assertEquals(0, API.crefGetRange(M, range, cref));
    assertTrue(range[0] <= 5 && range[1] >= 500 - 1e-9, java.util.Arrays.toString(range));
    assertEquals(0, API.crefSetRange(Z, new double[] {-1, 1}, cref));
    assertEquals(0, API.crefGetRange(Z, range, cref));
    assertTrue(range[0] <= -1 && range[1] >= 1 - 1e-9, java.util.Arrays.toString(range));
    assertNotEquals(0, API.crefSetRange(Z, new double[] {1, -1}, cref));
    assertEquals(Bridge.INVALID_ARGUMENT, API.crefSetRange(XY, new double[3], cref));
    assertEquals(Bridge.INVALID_ARGUMENT, API.crefGetRange(XY, new double[3], cref));
    assertEquals(Bridge.NULL_ARGUMENT, API.crefSetRange(M, null, cref));
  }
}
