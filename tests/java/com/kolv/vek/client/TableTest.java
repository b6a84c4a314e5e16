package com.kolv.vek.client;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.Test;

class TableTest extends Connected {

  static int create(String table, String[] names, int[] types, int[] sizes, int[] digits,
      int[] nulls) {
    return API.tablesCreate(table, "", names, types, sizes, digits, nulls, conn);
  }

  @Test
  void aTableIsCreatedDescribedListedIndexedAndDeleted() {
    String[] names = {"ID", "NAME", "AMOUNT"};
    assertEquals(0, create("JV_PARCELS", names, new int[] {2, 5, 4}, new int[] {10, 20, 15},
        new int[] {0, 0, 2}, new int[] {0, 1, 7}));

    List<Object> described = new ArrayList<>();
    assertEquals(0, API.tablesDescribe("JV_PARCELS", described, conn));
    assertEquals(15, described.size(), described.toString());
    for (int k = 0; k < 3; ++k) {
      assertEquals(names[k], ((String) described.get(5 * k)).toUpperCase());
      for (int f = 1; f < 5; ++f) assertTrue(described.get(5 * k + f) instanceof Integer);
    }
    assertEquals(2, described.get(1));
    assertEquals(5, described.get(6));
    assertEquals(20, described.get(7));
    assertEquals(0, described.get(4));
    assertEquals(1, described.get(14), "a non-zero nullable flag is 1");

    List<Object> tables = new ArrayList<>();
    assertEquals(0, API.tablesList(tables, conn));
    assertTrue(tables.stream().anyMatch(t -> ((String) t).toUpperCase().endsWith("JV_PARCELS")),
        tables.toString());

    int[] mask = {0};
    assertEquals(0, API.tablesPermissions("JV_PARCELS", mask, conn));
    assertEquals(30, mask[0] & 30);

    assertEquals(0, API.tablesCreateIndex("JV_PARCELS", "NAME", "JV_PARCELS_NAME", true, false,
        "", conn));
    assertEquals(0, API.tablesDelIndex("JV_PARCELS", "JV_PARCELS_NAME", conn));
    assertEquals(0, API.tablesTruncate("JV_PARCELS", conn));
    assertNotEquals(0, API.tablesTruncate("JV_NO_SUCH_TABLE", conn));
    assertEquals(0, API.tablesDel("JV_PARCELS", conn));

    List<Object> after = new ArrayList<>();
    assertNotEquals(0, API.tablesDescribe("JV_PARCELS", after, conn));
    assertTrue(after.isEmpty());
  }

  @Test
  void aMissingTableLeavesTheMaskAsItWas() {
    int[] mask = {99};
    assertEquals(-37, API.tablesPermissions("JV_NO_SUCH_TABLE", mask, conn));
    assertEquals(99, mask[0]);
  }

  @Test
  void badColumnListsAreRefusedBeforeAnythingIsCreated() {
    String[] one = {"ID"};
    int[] i1 = {2}, s1 = {10}, z1 = {0};
    Object[][] cases = {
      // what, result, names, types, sizes
      {"short types", Bridge.INVALID_ARGUMENT, new String[] {"ID", "B"}, i1, new int[] {10, 10}},
      {"short sizes", Bridge.INVALID_ARGUMENT, new String[] {"ID", "B"}, new int[] {2, 2}, s1},
      {"null types", Bridge.NULL_ARGUMENT, one, null, s1},
      {"null names", Bridge.NULL_ARGUMENT, null, i1, s1},
      {"null name", Bridge.NULL_ARGUMENT, new String[] {null}, i1, s1},
      {"name of 40 characters", Bridge.INVALID_ARGUMENT, new String[] {"C".repeat(40)}, i1, s1},
      {"name with U+0000", Bridge.INVALID_ARGUMENT, new String[] {"I\u0000D"}, i1, s1},
    };
    for (Object[] c : cases) {
      String[] names = (String[]) c[2];
      int n = names == null ? 1 : names.length;
      assertEquals((int) c[1], create("JV_REFUSED", names, (int[]) c[3], (int[]) c[4],
          new int[n], new int[n]), (String) c[0]);
      assertNotEquals(0, API.tablesDescribe("JV_REFUSED", new ArrayList<>(), conn), (String) c[0]);
    }
    assertNotEquals(0, create("JV_REFUSED", new String[0], new int[0], new int[0], new int[0],
        new int[0]), "no columns");
    assertEquals(Bridge.INVALID_ARGUMENT, create("JV_\u0000", one, i1, s1, z1, z1));
  }

  @Test
  void listsAndOutArraysMustBeThere() {
    assertEquals(Bridge.NULL_ARGUMENT, API.tablesList(null, conn));
    assertEquals(Bridge.NULL_ARGUMENT, API.tablesDescribe("JV_VALUES", null, conn));
    assertEquals(Bridge.NULL_ARGUMENT, API.tablesPermissions("JV_VALUES", null, conn));
    assertEquals(Bridge.INVALID_ARGUMENT, API.tablesPermissions("JV_VALUES", new int[0], conn));
  }
}
