import com.kolv.vek.client.API;

/** The Java side of jvek_bench: fetches every row of JV_BENCH through the bridge, a few times
 * to warm up, then prints the nanoseconds of each measured pass, one "pass N" line each. */
public final class FetchLoop {
  private FetchLoop() {}

  static int pass(long conn) {
    long[] out = {0};
    check(API.streamNew(conn, out), "streamNew");
    long st = out[0];
    check(API.streamQuery(new String[] {"ID", "NAME", "V"}, new String[] {"VEK.JV_BENCH"},
        "ID > 0", st), "streamQuery");
    check(API.streamExecute(st), "streamExecute");
    int[] id = {0};
    String[] name = {null};
    double[] v = {0};
    int rows = 0, rc;
    while ((rc = API.streamFetch(st)) == 0) {
      check(API.streamGetInteger((short) 1, id, st), "streamGetInteger");
      check(API.streamGetString((short) 2, name, st), "streamGetString");
      check(API.streamGetDouble((short) 3, v, st), "streamGetDouble");
      ++rows;
    }
    if (rc != 1000) check(rc, "streamFetch");
    check(API.streamFin(st), "streamFin");
    return rows;
  }

  static void check(int rc, String what) {
    if (rc != 0) throw new IllegalStateException(what + ": " + rc);
  }

  public static void main(String[] args) {
    String instance = args[0], password = args[1];
    int passes = Integer.parseInt(args[2]), warmups = Integer.parseInt(args[3]);
    long[] out = {0};
    check(API.connectionNew("127.0.0.1", instance, "", "vek", password, out), "connectionNew");
    for (int k = 0; k < warmups; ++k) pass(out[0]);
    for (int k = 0; k < passes; ++k) {
      long start = System.nanoTime();
      int rows = pass(out[0]);
      System.out.println("pass " + (System.nanoTime() - start) + " " + rows);
    }
    API.connectionFin(out[0]);
  }
}
