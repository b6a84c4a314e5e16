package com.kolv.vek.client;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.lang.reflect.Array;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.util.ArrayList;
import java.util.List;
import java.util.Set;
import org.junit.jupiter.api.Test;

/** Every native that takes an array or a list, called with null ones and with empty ones: a
 * code comes back, nothing is thrown and nothing is written. */
class NativesTest {
  static final Set<String> ANSWERED_WITHOUT_IDS =
      Set.of("logsGetIDList", "logAddFeatures", "logsAddFeatures");

  static List<Method> natives() {
    List<Method> out = new ArrayList<>();
    for (Method m : API.class.getDeclaredMethods())
      if (Modifier.isNative(m.getModifiers())) out.add(m);
    return out;
  }

  static boolean takesAnArrayOrList(Method m) {
    for (Class<?> p : m.getParameterTypes())
      if (p.isArray() || p == List.class) return true;
    return false;
  }

  /** Arguments for m: handles 0, numbers 0, texts "X", and each array or list as given. */
  static Object[] arguments(Method m, boolean empty) {
    Class<?>[] types = m.getParameterTypes();
    Object[] args = new Object[types.length];
    for (int k = 0; k < types.length; ++k) {
      Class<?> t = types[k];
      if (t.isArray()) args[k] = empty ? Array.newInstance(t.getComponentType(), 0) : null;
      else if (t == List.class) args[k] = empty ? new ArrayList<>() : null;
      else if (t == String.class) args[k] = "X";
      else if (t == long.class) args[k] = 0L;
      else if (t == int.class) args[k] = 0;
      else if (t == short.class) args[k] = (short) 0;
      else if (t == double.class) args[k] = 0.0;
      else if (t == float.class) args[k] = 0.0f;
      else if (t == boolean.class) args[k] = false;
      else throw new IllegalStateException(m.getName() + ": " + t);
    }
    return args;
  }

  @Test
  void nullAndEmptyArraysGiveACodeAndNothingElse() throws IllegalAccessException {
    int checked = 0;
    for (Method m : natives()) {
      if (!takesAnArrayOrList(m)) continue;
      for (boolean empty : new boolean[] {false, true}) {
        Object[] args = arguments(m, empty);
        int rc;
        try {
          rc = (Integer) m.invoke(null, args);
        } catch (InvocationTargetException e) {
          throw new AssertionError(m.getName() + " threw", e.getCause());
        }
        // Asking for no ids at all, or adding none, is answered 0.
        if (!(empty && ANSWERED_WITHOUT_IDS.contains(m.getName())))
          assertNotEquals(0, rc, m.getName() + (empty ? " with empty arrays" : " with nulls"));
        for (Object a : args)
          if (a instanceof List<?> l) assertTrue(l.isEmpty(), m.getName());
        ++checked;
      }
    }
    assertTrue(checked > 40, "natives checked: " + checked);
  }

  @Test
  void aNullHandleIsAnsweredWithACode() {
    long[] out = {5};
    int[] ints = {5};
    assertNotEquals(0, API.streamNew(0L, out));
    assertEquals(5, out[0]);
    assertNotEquals(0, API.streamColumnCount(ints, 0L));
    assertNotEquals(0, API.connectionRelMajor(ints, 0L));
    assertNotEquals(0, API.tablesPermissions("JV_VALUES", ints, 0L));
    assertEquals(5, ints[0]);
    assertNotEquals(0, API.streamFetch(0L));
    assertNotEquals(0, API.connectionServerTime(0L));
    assertEquals(0, API.connectionFin(0L));
    assertEquals(0, API.liFin(0L));
    assertEquals(0, API.shapeFin(0L));
  }
}
