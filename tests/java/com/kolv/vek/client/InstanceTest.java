package com.kolv.vek.client;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import org.junit.jupiter.api.Test;

/** The launcher's instance from outside: its configuration and status, its users, locks and
 * statistics, and one of its servers ended. */
class InstanceTest {
  static final String S = Bridge.SERVER;
  static final String I = Bridge.INSTANCE;

  /** The configuration as the C client read it, "name=value" separated by ';'. */
  @Test
  void theConfigurationIsTheOneTheClientLibraryReads() throws ReflectiveOperationException {
    Instance.Config c = new Instance.Config();
    assertEquals(0, API.instanceGetConfig(S, I, c));
    String expected = System.getenv("VEKTEST_CONFIG");
    assertNotNull(expected);
    int fields = 0;
    for (String pair : expected.split(";")) {
      String[] kv = pair.split("=", 2);
      Object value = Instance.Config.class.getField(kv[0]).get(c);
      if (value instanceof Long l) assertEquals(Long.parseLong(kv[1]), l, kv[0]);
      else assertEquals(kv[1], value, kv[0]);
      ++fields;
    }
    assertEquals(24, fields);
    assertEquals(24, Instance.Config.class.getFields().length);
  }

  @Test
  void theStatusHoldsTheRelease() {
    Instance.Status s = new Instance.Status();
    assertEquals(0, API.instanceGetStatus(S, I, s));
    long conn = Bridge.connect();
    int[] major = {0}, minor = {0};
    assertEquals(0, API.connectionRelMajor(major, conn));
    assertEquals(0, API.connectionRelMinor(minor, conn));
    assertEquals(major[0], s.major);
    assertEquals(minor[0], s.minor);
    assertNotNull(s.desc);
    Instance.Status now = new Instance.Status();
    assertEquals(0, API.instanceGetStatus(S, I, now));
    assertTrue(now.connections >= 1, "connections " + now.connections);
    assertEquals(0, API.connectionFin(conn));
  }

  @Test
  void aFailingReadLeavesTheObjectAndTheListAlone() {
    Instance.Status s = new Instance.Status();
    s.desc = "kept";
    assertNotEquals(0, API.instanceGetStatus(S, "port:1", s));
    assertEquals("kept", s.desc);
    List<Object> list = new ArrayList<>();
    assertNotEquals(0, API.instanceGetUsers(S, "port:1", list));
    assertTrue(list.isEmpty());
    assertEquals(Bridge.NULL_ARGUMENT, API.instanceGetConfig(S, I, null));
    assertEquals(Bridge.NULL_ARGUMENT, API.instanceGetLocks(S, I, null));
  }

  static Set<Long> servers() {
    List<Object> users = new ArrayList<>();
    assertEquals(0, API.instanceGetUsers(S, I, users));
    Set<Long> out = new HashSet<>();
    for (Object o : users) out.add(((Instance.Users) o).svrpid);
    return out;
  }

  @Test
  void theUsersListTheProgramsConnectionsAndOneOfThemIsEnded() throws InterruptedException {
    long first = Bridge.connect();
    List<Object> users = new ArrayList<>();
    assertEquals(0, API.instanceGetUsers(S, I, users));
    assertTrue(users.stream().anyMatch(u -> ((Instance.Users) u).username.equalsIgnoreCase(Bridge.USER)),
        "no user " + Bridge.USER);
    for (Object o : users) {
      Instance.Users u = (Instance.Users) o;
      assertTrue(u.svrpid > 0);
      assertTrue(u.csTime > 0);
      assertNotNull(u.sysname);
      assertNotNull(u.nodename);
    }
    Set<Long> before = servers();
    long second = Bridge.connect();
    Set<Long> after = servers();
    after.removeAll(before);
    assertEquals(1, after.size(), "the second connection's server");
    long victim = after.iterator().next();

    List<Object> stats = new ArrayList<>();
    assertEquals(0, API.instanceGetStats(S, I, stats));
    assertTrue(stats.stream().anyMatch(s -> ((Instance.Statistics) s).pid == victim));
    List<Object> locks = new ArrayList<>();
    assertEquals(0, API.instanceGetLocks(S, I, locks));
    assertTrue(locks.isEmpty(), "no layer locks: " + locks.size());

    assertNotEquals(0, API.instanceKill(S, I, "not-the-password", victim));
    // Only the low 32 bits of the pid go on.
    assertEquals(0, API.instanceKill(S, I, Bridge.PASSWORD, (1L << 32) + victim));
    for (int k = 0; k < 100 && servers().contains(victim); ++k) Thread.sleep(50);
    assertTrue(!servers().contains(victim), "the server is gone");
    int[] privileges = {0};
    assertNotEquals(0, API.tablesPermissions("JV_VALUES", privileges, second));
    assertEquals(0, API.tablesPermissions("JV_VALUES", privileges, first), "the first goes on");
    API.connectionFin(second);
    assertEquals(0, API.connectionFin(first));
  }

  @Test
  void controlWithAWrongPasswordIsRefused() {
    assertNotEquals(0, API.instancePause(S, I, "not-the-password"));
    assertNotEquals(0, API.instanceResume(S, I, "not-the-password"));
    assertNotEquals(0, API.instanceShutdown(S, I, "not-the-password"));
    assertNotEquals(0, API.instanceKillAll(S, I, "not-the-password"));
    assertEquals(0, API.instancePause(S, I, Bridge.PASSWORD));
    assertEquals(0, API.instanceResume(S, I, Bridge.PASSWORD));
    long conn = Bridge.connect();
    assertEquals(0, API.connectionFin(conn));
  }
}
