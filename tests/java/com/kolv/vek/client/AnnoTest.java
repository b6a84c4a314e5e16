package com.kolv.vek.client;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;

import java.util.function.BiFunction;
import java.util.function.ToIntBiFunction;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/** Annotation objects: numbers, pairs and text set and read back, copied, and their leader
 * and placement shapes. */
class AnnoTest {
  long anno;

  @BeforeEach
  void create() {
    long[] out = {0};
    assertEquals(0, API.annoNew(out));
    assertNotEquals(0L, out[0]);
    anno = out[0];
  }

  @AfterEach
  void free() {
    assertEquals(0, API.annoFin(anno));
  }

  record Number(String name, ToIntBiFunction<Integer, Long> set, BiFunction<int[], Long, Integer> get) {}

  static final Number[] NUMBERS = {
    new Number("justification", API::annoSetJust, API::annoGetJust),
    new Number("level", API::annoSetLevel, API::annoGetLevel),
    new Number("symbol", API::annoSetSymbol, API::annoGetSymbol),
  };

  record Pair(String name, BiFunction<double[], Long, Integer> set, BiFunction<double[], Long, Integer> get) {}

  static final Pair[] PAIRS = {
    new Pair("offset", API::annoSetOffset, API::annoGetOffset),
    new Pair("text size", API::annoSetTextSize, API::annoGetTextSize),
  };

  @Test
  void numbersAndPairsAreSetReadAndCopied() {
    for (Number n : NUMBERS) {
      int[] out = {0};
      assertEquals(0, n.set.applyAsInt(3, anno), n.name);
      assertEquals(0, n.get.apply(out, anno), n.name);
      assertEquals(3, out[0], n.name);
      out[0] = 9;
      assertNotEquals(0, n.get.apply(out, 0L), n.name);
      assertEquals(9, out[0], n.name);
      assertEquals(Bridge.NULL_ARGUMENT, n.get.apply(null, anno), n.name);
    }
    for (Pair p : PAIRS) {
      double[] out = {0, 0};
      assertEquals(0, p.set.apply(new double[] {1.5, -2.25}, anno), p.name);
      assertEquals(0, p.get.apply(out, anno), p.name);
      assertArrayEquals(new double[] {1.5, -2.25}, out, p.name);
      double[] kept = {7, 8};
      assertNotEquals(0, p.get.apply(kept, 0L), p.name);
      assertArrayEquals(new double[] {7, 8}, kept, p.name);
      // A short array is refused before the call: nothing changes.
      assertEquals(Bridge.INVALID_ARGUMENT, p.set.apply(new double[] {4}, anno), p.name);
      assertEquals(Bridge.INVALID_ARGUMENT, p.get.apply(new double[1], anno), p.name);
      assertEquals(0, p.get.apply(out, anno), p.name);
      assertArrayEquals(new double[] {1.5, -2.25}, out, p.name);
    }
    long[] other = {0};
    assertEquals(0, API.annoNew(other));
    assertEquals(0, API.annoCopy(anno, other[0]));
    int[] level = {0};
    assertEquals(0, API.annoGetLevel(level, other[0]));
    assertEquals(3, level[0]);
    assertEquals(0, API.annoFin(other[0]));
  }

  @Test
  void theTextKeepsAll255BytesAndAnEmptyTextIsOne() {
    String[] out = {null};
    String full = "é".repeat(127) + "x";
    assertEquals(0, API.annoSetText(full, anno));
    assertEquals(0, API.annoGetText(out, anno));
    assertEquals(full, out[0]);
    assertEquals(Bridge.INVALID_ARGUMENT, API.annoSetText("x".repeat(256), anno));
    assertEquals(0, API.annoSetText("", anno));
    assertEquals(0, API.annoGetText(out, anno));
    assertEquals("", out[0]);
  }

  @Test
  void leaderAndPlacementShapesGoInAndComeBack() {
    long box = Bridge.shape(1, 2, 3, 4);
    long[] got = {0};
    assertEquals(0, API.shapeNew(got));
    double[] extent = new double[4];
    assertEquals(0, API.annoSetPlacement(box, anno));
    assertEquals(0, API.annoGetPlacement(got[0], anno));
    assertEquals(0, API.shapeExtent(0, extent, got[0]));
    assertArrayEquals(new double[] {1, 2, 3, 4}, extent);
    assertEquals(0, API.annoSetLeader(box, anno));
    assertEquals(0, API.annoGetLeader(got[0], anno));
    assertEquals(0, API.shapeExtent(0, extent, got[0]));
    assertArrayEquals(new double[] {1, 2, 3, 4}, extent);
    assertEquals(0, API.shapeFin(got[0]));
    assertEquals(0, API.shapeFin(box));
  }
}
