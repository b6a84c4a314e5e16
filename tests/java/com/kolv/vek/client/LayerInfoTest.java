package com.kolv.vek.client;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;

import java.util.function.BiFunction;
import java.util.function.ToIntBiFunction;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

class LayerInfoTest {
  long li;

  @BeforeEach
  void create() {
    long[] out = {0};
    assertEquals(0, API.liNew(out));
    assertNotEquals(0L, out[0]);
    li = out[0];
  }

  @AfterEach
  void free() {
    assertEquals(0, API.liFin(li));
  }

  record Flag(String name, ToIntBiFunction<Integer, Long> set, BiFunction<int[], Long, Integer> is) {}

  static final Flag[] FLAGS = {
    new Flag("anno", API::liSetAnno, API::liIsAnno),
    new Flag("CAD", API::liSetCAD, API::liIsCAD),
    new Flag("load only", API::liSetLO, API::liIsLO),
    new Flag("measures", API::liSetMeas, API::liIsMeas),
    new Flag("3D", API::liSet3D, API::liIs3D),
  };

  @Test
  void flagsStartOffAndAnyNonZeroSetsThem() {
    for (Flag f : FLAGS) {
      int[] out = {7};
      assertEquals(0, f.is.apply(out, li), f.name);
      assertEquals(0, out[0], f.name);
      assertEquals(0, f.set.applyAsInt(5, li), f.name);
      assertEquals(0, f.is.apply(out, li), f.name);
      assertEquals(1, out[0], f.name);
      assertEquals(0, f.set.applyAsInt(0, li), f.name);
      assertEquals(0, f.is.apply(out, li), f.name);
      assertEquals(0, out[0], f.name);
    }
  }

  @Test
  void aPredicateOnWhatIsNoDescriptionSaysSoAndLeavesOutAlone() {
    for (Flag f : FLAGS) {
      int[] out = {7};
      assertEquals(-2, f.is.apply(out, 0L), f.name);
      assertEquals(7, out[0], f.name);
      assertEquals(Bridge.NULL_ARGUMENT, f.is.apply(null, li), f.name);
      assertEquals(Bridge.INVALID_ARGUMENT, f.is.apply(new int[0], li), f.name);
    }
  }

  @Test
  void textsAreSetAndReadBack() {
    String[] out = {null};
    assertEquals(0, API.liSetConfKey("DEFAULTS", li));
    assertEquals(0, API.liGetConfKey(out, li));
    assertEquals("DEFAULTS", out[0]);
    String description = "Straßen und Wege \uD83D\uDEE3";
    assertEquals(0, API.liSetDescr(description, li));
    assertEquals(0, API.liGetDescr(out, li));
    assertEquals(description, out[0]);
    out[0] = "kept";
    assertEquals(Bridge.INVALID_ARGUMENT, API.liSetDescr("d".repeat(64), li));
    assertEquals(Bridge.INVALID_ARGUMENT, API.liSetDescr("a\u0000b", li));
    assertEquals(0, API.liGetDescr(out, li));
    assertEquals(description, out[0]);

    String[] both = {null, null};
    assertEquals(0, API.liSetSpaCol("VEK.ROADS", "SHAPE", li));
    assertEquals(0, API.liGetSpaCol(both, li));
    assertArrayEquals(new String[] {"VEK.ROADS", "SHAPE"}, both);
    assertEquals(Bridge.INVALID_ARGUMENT, API.liGetSpaCol(new String[1], li));
  }

  @Test
  void numbersAreSetAndReadBackInOrder() {
    double[] envelope = new double[4];
    assertEquals(0, API.liSetExt(new double[] {1, 2, 3, 4}, li));
    assertEquals(0, API.liGetExt(envelope, li));
    assertArrayEquals(new double[] {1, 2, 3, 4}, envelope);
    assertNotEquals(0, API.liSetExt(new double[] {3, 2, 1, 4}, li));
    assertEquals(Bridge.INVALID_ARGUMENT, API.liSetExt(new double[3], li));

    double[] grids = new double[3];
    assertEquals(0, API.liSetGrids(new double[] {100, 400, 0}, li));
    assertEquals(0, API.liGetGrids(grids, li));
    assertArrayEquals(new double[] {100, 400, 0}, grids);

    int[] out = {0};
    assertEquals(0, API.liSetMinID(42, li));
    assertEquals(0, API.liGetMinID(out, li));
    assertEquals(42, out[0]);
    assertEquals(0, API.liSetTypes(0x16, li));
    assertEquals(0, API.liGetTypes(out, li));
    assertEquals(0x16, out[0]);
    assertEquals(0, API.liSetArr(50, li));
    assertEquals(0, API.liGetArr(out, li));
    assertEquals(50, out[0]);
    assertEquals(0, API.liGetID(out, li));
    assertEquals(0, API.liGetPriv(out, li));
    assertEquals(0, API.liGetCreDate(new int[6], li));
  }

  @Test
  void aFailingGetterLeavesEveryElementAsItWas() {
    int[] date = {9, 9, 9, 9, 9, 9};
    assertEquals(-2, API.liGetCreDate(date, 0L));
    assertArrayEquals(new int[] {9, 9, 9, 9, 9, 9}, date);
    assertEquals(Bridge.INVALID_ARGUMENT, API.liGetCreDate(new int[5], li));
    double[] envelope = {7, 7, 7, 7};
    assertEquals(-2, API.liGetExt(envelope, 0L));
    assertArrayEquals(new double[] {7, 7, 7, 7}, envelope);
    String[] text = {"kept"};
    assertEquals(-2, API.liGetDescr(text, 0L));
    assertEquals("kept", text[0]);
    assertNotEquals(0, API.liGetCoordRef(0L, li));
    assertNotEquals(0, API.liSetCoordRef(0L, li));
    long[] none = {5};
    assertEquals(Bridge.NULL_ARGUMENT, API.liNew(null));
    assertEquals(Bridge.INVALID_ARGUMENT, API.liNew(new long[0]));
    assertEquals(5, none[0]);
  }
}
