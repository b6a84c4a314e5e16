package com.kolv.vek.client;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.function.BiFunction;
import org.junit.jupiter.api.Test;

/** Shapes generated, measured, read back, related and combined; arrays the client fills are
 * checked against the shape first. */
class ShapeTest {
  static final double[] SQUARE = {0, 0, 0, 10, 10, 10, 10, 0, 0, 0};

  /** An empty shape in JV_FEATURES' coordinate reference. */
  static long empty() {
    long shape = Bridge.shape(0, 0, 1, 1);
    assertEquals(0, API.shapeGenNil(shape));
    return shape;
  }

  static long polygon(double[] xy) {
    long shape = empty();
    assertEquals(0, API.shapeGenPolygon(new int[] {0}, xy, null, null, shape));
    return shape;
  }

  @Test
  void aPolygonIsMeasuredAndReadBack() {
    long p = polygon(SQUARE);
    double[] v = {0};
    assertEquals(0, API.shapeArea(0, v, p));
    assertEquals(100, v[0], 1e-9);
    assertEquals(0, API.shapeLength(0, v, p));
    assertEquals(40, v[0], 1e-9);
    int[] parts = {-1}, subparts = {-1}, points = {-1};
    assertEquals(0, API.shapeAllPartCounts(parts, subparts, p));
    assertEquals(1, parts[0]);
    assertEquals(1, subparts[0]);
    assertEquals(0, API.shapePointCount(0, 0, points, p));
    assertEquals(5, points[0]);
    double[] extent = new double[4];
    assertEquals(0, API.shapeExtent(0, extent, p));
    assertArrayEquals(new double[] {0, 0, 10, 10}, extent);

    // An XY array of 11 elements holds 5 points; its last element is not written.
    double[] xy = new double[11];
    xy[10] = 77;
    int[] po = {-1}, so = {-1};
    assertEquals(0, API.shapeAllCoordsAndOffsets(5, po, so, xy, null, null, p));
    assertEquals(0, po[0]);
    assertEquals(0, so[0]);
    assertEquals(77, xy[10]);
    double[] sorted = java.util.Arrays.copyOf(xy, 10);
    double area = 0;
    for (int k = 0; k < 4; ++k) area += sorted[2 * k] * sorted[2 * k + 3] - sorted[2 * k + 2] * sorted[2 * k + 1];
    assertEquals(100, Math.abs(area) / 2, 1e-9);
    double[] again = new double[10];
    assertEquals(0, API.shapeAllCoords(0, again, null, null, p));
    assertArrayEquals(java.util.Arrays.copyOf(xy, 10), again);
    assertEquals(0, API.shapeCoords(1, 0, again, null, null, p));
    assertEquals(0, API.shapeFin(p));
  }

  @Test
  void arraysShorterThanTheShapeAreRefusedAndLeftAlone() {
    long p = polygon(SQUARE);
    double[] xy = new double[9];
    java.util.Arrays.fill(xy, 5);
    assertEquals(Bridge.INVALID_ARGUMENT, API.shapeAllCoords(0, xy, null, null, p));
    assertEquals(Bridge.INVALID_ARGUMENT, API.shapeCoords(1, 0, xy, null, null, p));
    assertEquals(Bridge.INVALID_ARGUMENT,
        API.shapeAllCoordsAndOffsets(0, new int[0], null, new double[10], null, null, p));
    assertEquals(Bridge.INVALID_ARGUMENT,
        API.shapeAllCoords(0, new double[10], new double[4], null, p));
    for (double d : xy) assertEquals(5, d);
    assertEquals(Bridge.INVALID_ARGUMENT, API.shapeGenCircle(new double[2], 8, p));
    assertEquals(Bridge.INVALID_ARGUMENT, API.shapeGenEllipse(new double[4], 8, p));
    assertEquals(Bridge.INVALID_ARGUMENT, API.shapeDelPath(new double[11], p));
    assertEquals(Bridge.INVALID_ARGUMENT, API.shapeExtLine(new double[3], p));
    assertEquals(Bridge.INVALID_ARGUMENT,
        API.shapeGenPolygon(new int[] {0}, SQUARE, new double[4], null, p));
    double[] v = {0};
    assertEquals(0, API.shapeArea(0, v, p));
    assertEquals(100, v[0], 1e-9, "the shape is as it was");
    assertEquals(0, API.shapeFin(p));
  }

  record Predicate(String name, BiFunction<int[], Long, Integer> is) {}

  static final Predicate[] PREDICATES = {
    new Predicate("3D", API::shapeIs3D),
    new Predicate("measured", API::shapeIsMeas),
    new Predicate("annotated", API::shapeIsAnno),
  };

  @Test
  void predicatesAnswerAndWhatIsNoShapeGetsACode() {
    long p = polygon(SQUARE);
    for (Predicate q : PREDICATES) {
      int[] out = {7};
      assertEquals(0, q.is.apply(out, p), q.name);
      assertEquals(0, out[0], q.name);
      out[0] = 7;
      assertNotEquals(0, q.is.apply(out, 0L), q.name);
      assertEquals(7, out[0], q.name);
    }
    assertEquals(0, API.shapeFin(p));
  }

  interface Relation {
    int apply(long a, boolean[] out, long b);
  }

  record Case(String name, Relation relation, boolean inner, boolean apart) {}

  /** Each relation of the big square b to a smaller square inside it, and to one apart. */
  static final Case[] RELATIONS = {
    new Case("containing", API::shapeIsContaining, true, false),
    new Case("within", API::shapeIsWithin, false, false),
    new Case("disjoint", API::shapeIsDisjoint, false, true),
    new Case("touching", API::shapeIsTouching, false, false),
    new Case("overlapping", API::shapeIsOverlapping, false, false),
    new Case("crossing", API::shapeIsCrossing, false, false),
    new Case("equal", API::shapeIsEqual, false, false),
  };

  @Test
  void relationsOfTwoShapesAndAFailureIsACodeNotFalse() {
    long big = polygon(SQUARE);
    long inner = Bridge.shape(2, 2, 4, 4);
    long apart = Bridge.shape(20, 20, 30, 30);
    for (Case c : RELATIONS) {
      boolean[] out = {!c.inner};
      assertEquals(0, c.relation.apply(inner, out, big), c.name);
      assertEquals(c.inner, out[0], c.name + " of the inner square");
      out[0] = !c.apart;
      assertEquals(0, c.relation.apply(apart, out, big), c.name);
      assertEquals(c.apart, out[0], c.name + " of the square apart");
      out[0] = true;
      assertNotEquals(0, c.relation.apply(0L, out, big), c.name);
      assertTrue(out[0], c.name + ": out untouched");
    }
    boolean[] same = {false};
    long copy = empty();
    assertEquals(0, API.shapeCopy(big, copy));
    assertEquals(0, API.shapeIsEqual(copy, same, big));
    assertTrue(same[0]);
    double[] d = {0};
    assertEquals(0, API.shapeDistance(apart, false, d, big));
    assertEquals(Math.sqrt(200), d[0], 1e-9);
    for (long s : new long[] {big, inner, apart, copy}) assertEquals(0, API.shapeFin(s));
  }

  @Test
  void setOperationsMakeNewShapes() {
    long a = Bridge.shape(0, 0, 10, 10);
    long b = Bridge.shape(5, 5, 15, 15);
    long c = empty();
    double[] v = {0};
    assertEquals(0, API.shapeUnion(a, b, c));
    assertEquals(0, API.shapeArea(0, v, c));
    assertEquals(175, v[0], 1e-9);
    assertEquals(0, API.shapeDiff(a, b, c));
    assertEquals(0, API.shapeArea(0, v, c));
    assertEquals(75, v[0], 1e-9);
    assertEquals(0, API.shapeSymDiff(a, b, c));
    assertEquals(0, API.shapeArea(0, v, c));
    assertEquals(150, v[0], 1e-9);
    long[][] out = {null};
    assertEquals(0, API.shapeIntersect(a, out, b));
    assertEquals(1, out[0].length);
    assertEquals(0, API.shapeArea(0, v, out[0][0]));
    assertEquals(25, v[0], 1e-9);
    assertEquals(0, API.shapeFin(out[0][0]));
    long apart = Bridge.shape(20, 20, 30, 30);
    assertEquals(0, API.shapeIntersect(apart, out, a));
    assertEquals(0, out[0].length);
    assertEquals(0, API.shapeClip(a, new double[] {0, 0, 5, 5}, c));
    assertEquals(0, API.shapeArea(0, v, c));
    assertEquals(25, v[0], 1e-9);
    for (long s : new long[] {a, b, c, apart}) assertEquals(0, API.shapeFin(s));
  }

  @Test
  void generatorsAndEdits() {
    long s = empty();
    assertEquals(0, API.shapeGenPoint(new double[] {3, 4, 5, 6}, null, null, s));
    int[] type = {0}, parts = {0};
    assertEquals(0, API.shapePointCount(0, 0, parts, s));
    assertEquals(2, parts[0]);
    assertEquals(0, API.shapeGenLine(new int[] {0}, new double[] {0, 0, 3, 4}, null, null, s));
    double[] v = {0};
    assertEquals(0, API.shapeLength(0, v, s));
    assertEquals(5, v[0], 1e-9);
    assertEquals(0, API.shapeType(type, s));
    long two = Bridge.shape(20, 20, 30, 30);
    long one = polygon(SQUARE);
    assertEquals(0, API.shapeAddPart(two, one));
    assertEquals(0, API.shapePartCount(parts, one));
    assertEquals(2, parts[0]);
    assertEquals(0, API.shapeArea(0, v, one));
    assertEquals(200, v[0], 1e-9);
    assertEquals(0, API.shapeDelPart(1, one));
    assertEquals(0, API.shapePartCount(parts, one));
    assertEquals(1, parts[0]);
    for (long x : new long[] {s, two, one}) assertEquals(0, API.shapeFin(x));
  }
}
