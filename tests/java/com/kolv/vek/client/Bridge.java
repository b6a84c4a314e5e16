package com.kolv.vek.client;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;

/** What the bridge's tests share: the listener the launcher started and its owner's logon. */
final class Bridge {
  static final String SERVER = "127.0.0.1";
  static final String INSTANCE = System.getenv("VEKTEST_INSTANCE");
  static final String USER = "vek";
  static final String PASSWORD = System.getenv("VEKTEST_PASSWORD");
  /** A second user of the database, without rights on the owner's tables. */
  static final String SECOND_USER = System.getenv("VEKTEST_SECOND_USER");
  static final String SECOND_PASSWORD = System.getenv("VEKTEST_SECOND_PASSWORD");

  /** The answer for a NULL value and after the last row. */
  static final int NO_VALUE = 1000;
  static final int NULL_ARGUMENT = -65;
  static final int INVALID_ARGUMENT = -66;

  private Bridge() {}

  static long connect() {
    return connect(USER, PASSWORD);
  }

  static long connect(String user, String password) {
    long[] out = {0};
    assertEquals(0, API.connectionNew(SERVER, INSTANCE, "", user, password, out));
    assertNotEquals(0L, out[0]);
    return out[0];
  }

  static long stream(long conn) {
    long[] out = {0};
    assertEquals(0, API.streamNew(conn, out));
    assertNotEquals(0L, out[0]);
    return out[0];
  }

  /** A box in JV_FEATURES' coordinate reference: code 4326, whole degrees. */
  static long shape(double minx, double miny, double maxx, double maxy) {
    long[] out = {0};
    assertEquals(0, API.crefNew(out));
    long cref = out[0];
    assertEquals(0, API.crefSetCSysID(4326, cref));
    assertEquals(0, API.crefSetUnit(0, new double[] {0, 0, 1}, cref));
    assertEquals(0, API.shapeNew(out));
    assertEquals(0, API.shapeSetCoordRef(cref, out[0]));
    assertEquals(0, API.crefFin(cref));
    assertEquals(0, API.shapeGenRect(new double[] {minx, miny, maxx, maxy}, out[0]));
    return out[0];
  }
}
