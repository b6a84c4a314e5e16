package com.kolv.vek.client;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.StandardCharsets;
import org.junit.jupiter.api.Test;

class ConnectionTest {
  @Test
  void connectsReadsTheReleaseAndTheClockAndReleases() {
    long conn = Bridge.connect();
    int[] major = {-1}, minor = {-1}, fix = {-1}, release = {-1};
    assertEquals(0, API.connectionRelMajor(major, conn));
    assertEquals(0, API.connectionRelMinor(minor, conn));
    assertEquals(0, API.connectionRelFix(fix, conn));
    assertEquals(0, API.connectionRelRelease(release, conn));
    assertTrue(major[0] > 0, "major " + major[0]);
    assertTrue(minor[0] >= 0 && fix[0] >= 0);
    assertTrue(release[0] > 0, "release " + release[0]);

    byte[] description = new byte[96];
    assertEquals(0, API.connectionRelDescription(description, conn));
    int length = 0;
    while (length < description.length && description[length] != 0) ++length;
    String text = new String(description, 0, length, StandardCharsets.UTF_8);
    if (length > 0) {
      // An array shorter than the description gets nothing.
      byte[] shorter = new byte[length - 1];
      assertEquals(Bridge.INVALID_ARGUMENT, API.connectionRelDescription(shorter, conn), text);
      assertArrayEquals(new byte[length - 1], shorter);
    }

    assertEquals(0, API.connectionServerTime(conn));
    assertEquals(0, API.connectionFin(conn));
  }

  @Test
  void aFailedConnectLeavesTheHandleAsItWasAndSaysWhy() {
    String[][] cases = {
      {Bridge.INSTANCE, "not-the-password"},
      {"port:1", Bridge.PASSWORD},
    };
    for (String[] c : cases) {
      long[] out = {77};
      int rc = API.connectionNew(Bridge.SERVER, c[0], "", Bridge.USER, c[1], out);
      assertTrue(rc < 0, c[0] + ": " + rc);
      assertEquals(77, out[0], c[0]);
    }
  }

  @Test
  void connectionsAreIndependentHandles() {
    long a = Bridge.connect(), b = Bridge.connect();
    assertTrue(a != b);
    assertEquals(0, API.connectionFin(a));
    int[] major = {-1};
    assertEquals(0, API.connectionRelMajor(major, b));
    assertEquals(0, API.connectionFin(b));
  }
}
