package com.kolv.vek.client;

import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;

/** Tests on one connection of the class: made before its first test, released after its last. */
abstract class Connected {
  static long conn;

  @BeforeAll
  static void connect() {
    conn = Bridge.connect();
  }

  @AfterAll
  static void release() {
    API.connectionFin(conn);
  }
}
