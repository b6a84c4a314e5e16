// XDR forms of the wire records: golden bytes for each record, checked both ways (encode
// gives the bytes; decoding them and encoding again gives them back), and the bounds of
// fixed fields and lists.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/system/xdr_raster.h"
#include "vek/xdr_records.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds the expected wire form by hand, independently of the XDR library.
struct Wire {
  // The bytes so far. Each appender leaves the length a multiple of four, and raw relies on that.
  Bytes b;
  // Appends one big-endian 32-bit word, the unit the other appenders build on: 81100 is 0x00013CCC
  // and gives 00 01 3C CC. It returns the object itself so that calls can be chained in wire
  // order.
  Wire& u(std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
    return *this;
  }
  Wire& i(std::int32_t v) { return u(static_cast<std::uint32_t>(v)); }
  // A double travels as its eight IEEE bytes, high word first. memcpy takes the bits without
  // breaking the aliasing rules.
  Wire& d(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    u(static_cast<std::uint32_t>(bits >> 32));
    return u(static_cast<std::uint32_t>(bits));
  }
  // Appends bytes with no length word, then zeros up to the next multiple of four. The padding
  // looks at the total length, which equals padding the string alone only because everything
  // before it is already aligned. Data that is itself a multiple of four long gets no padding.
  Wire& raw(std::string_view s) {
    b.insert(b.end(), s.begin(), s.end());
    while (b.size() % 4 != 0) b.push_back(0);
    return *this;
  }
  // A string is its length without padding, then the padded characters: "db" gives 00 00 00 02 'd'
  // 'b' 00 00. An empty string is just the zero length word.
  Wire& s(std::string_view s) { return u(static_cast<std::uint32_t>(s.size())).raw(s); }
  Wire& env(double a, double c, double e, double f) { return d(a).d(c).d(e).d(f); }
};

// Runs one XDR routine against a memory stream and returns just the bytes it wrote, found from the
// stream position. A record that does not fit in the buffer makes the routine fail, and the result
// is then a partial encoding. Callers that care about success can pass ok.
Bytes encode(const std::function<bool_t(XDR*)>& run, bool* ok = nullptr) {
  std::vector<char> buffer(16384);
  XDR x;
  xdrmem_create(&x, buffer.data(), static_cast<u_int>(buffer.size()), XDR_ENCODE);
  const bool_t done = run(&x);
  if (ok != nullptr) *ok = done != 0;
  Bytes out(buffer.begin(), buffer.begin() + xdr_getpos(&x));
  xdr_destroy(&x);
  return out;
}

// One row of the table. The record type is hidden inside the two callables, so rows for unrelated
// structs can share one vector and one test loop.
struct Golden {
  const char* name;
  std::function<Bytes()> encoded;
  std::function<Bytes(const Bytes&, bool*)> reencoded;  // decode the bytes, encode again
  Bytes expected;
};

// Builds a row from a sample value, its XDR routine and the hand-made bytes. The same routine
// serves encoding, decoding and freeing, since the direction comes from the stream's x_op. The
// optional prepare hook runs on the empty record before each decode, for records that need a
// pointer set first.
template <typename T>
Golden golden(const char* name, T value, bool_t (*proc)(XDR*, T*), Wire expected,
              std::function<void(T&)> prepare = {}) {
  Golden g;
  g.name = name;
  g.expected = expected.b;
  // The routine wants a mutable pointer, so each run works on a fresh copy. The copy is shallow:
  // strings and arrays the sample points to must outlive table(), which is why they are static or
  // at namespace scope.
  g.encoded = [value, proc] {
    T copy = value;
    return encode([&](XDR* x) { return proc(x, &copy); });
  };
  g.reencoded = [proc, prepare](const Bytes& bytes, bool* ok) {
    // Decoding starts from a zeroed record, so pointer members are null and fields the wire form
    // does not carry stay zero.
    T decoded{};
    if (prepare) prepare(decoded);
    XDR x;
    // xdrmem_create takes a plain char pointer for both directions, hence the casts; in XDR_DECODE
    // mode the stream only reads the bytes.
    xdrmem_create(&x, reinterpret_cast<char*>(const_cast<std::uint8_t*>(bytes.data())),
                  static_cast<u_int>(bytes.size()), XDR_DECODE);
    *ok = proc(&x, &decoded) != 0 && xdr_getpos(&x) == bytes.size();
    xdr_destroy(&x);
    // This runs even when decoding failed. The caller must look at ok before trusting the result,
    // and ok also demands that every input byte was consumed.
    Bytes again = encode([&](XDR* e) { return proc(e, &decoded); });
    // Calling the routine with XDR_FREE is the standard way to release memory that decoding
    // allocated. No buffer is needed for it, so a zeroed stream with just the operation set will
    // do. It must come after the second encode, which still reads that memory.
    XDR release{};
    release.x_op = XDR_FREE;
    proc(&release, &decoded);
    return again;
  };
  return g;
}

// Copies at most W - 1 characters and never writes the last byte, so the field must have been
// zeroed beforehand to end up terminated. strncpy also fills the rest with zeros, which matters
// where a whole field is sent.
template <std::size_t W>
void put(char (&field)[W], const char* text) {
  std::strncpy(field, text, W - 1);
}

// The sample leaves srtext null; callers that want text set it on their copy.
COORDREF g_coordref_value() {
  COORDREF c{};
  c.falsex = -400;
  c.falsey = -300;
  c.falsez = -1;
  c.falsem = -2;
  c.xyunits = 1000;
  c.zunits = 10;
  c.munits = 20;
  c.xycround = 0.001;
  c.zcround = 0.1;
  c.mcround = 0.05;
  c.xyhalfsu = 0.0005;
  c.zhalfsu = 0.05;
  c.mhalfsu = 0.025;
  c.srid = 4326;
  return c;
}
// Appends the thirteen doubles, 104 bytes, that both COORDREF forms begin with. The text and srid
// are left to the caller because they differ between the forms.
Wire& coordref_body(Wire& w) {
  return w.d(-400).d(-300).d(-1).d(-2).d(1000).d(10).d(20).d(0.001).d(0.1).d(0.05).d(0.0005)
      .d(0.05).d(0.025);
}

char g_srtext[] = "GEOGCS";
COORDREF g_coordref_storage;  // the coordinate reference the spatial reference points at

// Builds all rows afresh on each call, so the tests do not share Golden objects, though they do
// share the static data that samples point to. Samples use distinct values where possible, so that
// two swapped fields change the bytes. Adding a record means filling a sample, writing its wire
// form by hand and pushing a row.
std::vector<Golden> table() {
  std::vector<Golden> t;
  t.push_back(golden<POINT>("POINT", {1, -2}, xdr_POINT, Wire().i(1).i(-2)));
  t.push_back(golden<ENVELOPE>("ENVELOPE", {1, 2, 3, 4}, xdr_ENVELOPE, Wire().i(1).i(2).i(3).i(4)));
  t.push_back(golden<TQ_ENVELOPE>("TQ_ENVELOPE", {0.5, 1.5, 2.5, 3.5}, xdr_TQ_ENVELOPE,
                                  Wire().env(0.5, 1.5, 2.5, 3.5)));
  t.push_back(golden<POINT3D>("POINT3D", {7, 8, -9}, xdr_POINT3D, Wire().i(7).i(8).i(-9)));
  // As a signed char 0xE9 is -23, and -23 as a 32-bit word is 0xFFFFFFE9. A zero-extended
  // character would give 0x000000E9.
  t.push_back(golden<char>("const_char sign-extends", static_cast<char>(0xE9), xdr_const_char,
                           Wire().u(0xFFFFFFE9)));
  t.push_back(golden<std::int32_t>("id_type", -1, xdr_id_type, Wire().u(0xFFFFFFFF)));

  static char t1[] = "svc", t2[] = "db", u1[] = "joe", u2[] = "host";
  // The null third string must encode as an empty one, a single zero length word, rather than
  // fail.
  req4io rq{7, {t1, t2, nullptr}, 3, {u1, u2}, 81100};
  t.push_back(golden<req4io>("req4io", rq, xdr_req4io,
                             Wire().i(7).s("svc").s("db").s("").i(3).s("joe").s("host").i(81100)));
  static char t5[] = "five";
  // The fields holding 11 and 22 are in that order in memory but travel as 22 and then 11, so the
  // wire order cannot be read off the struct.
  req4io_ext rx{-1, {t1, t2, nullptr, nullptr}, t5, 11, 22, 0, {u1, u2}, 81100};
  t.push_back(golden<req4io_ext>(
      "req4io_ext", rx, xdr_req4io_ext,
      Wire().i(-1).s("svc").s("db").s("").s("").s("five").i(22).i(11).i(0).s("joe").s("host")
          .i(81100)));

  open_res res{};
  res.status = -5;
  res.ids[0] = 1, res.ids[1] = 2, res.ids[2] = 3;
  for (int k = 0; k < 5; ++k) res.values[k] = 4 + k;
  res.error_code = 9;
  res.dbms_error = 10;
  put(res.message, "no listener");
  // The old form stops after the status, three ids and five values: nine words. The newer form is
  // this prefix plus two error codes and two strings, the second of them empty here.
  Wire old_res = Wire().i(-5).i(1).i(2).i(3).i(4).i(5).i(6).i(7).i(8);
  t.push_back(golden<open_res>("open_res_old", res, xdr_open_res_old, old_res));
  // The appenders change the object they are called on, so Wire(old_res) extends a copy and leaves
  // the shared prefix intact. The later old and new pairs do the same.
  t.push_back(golden<open_res>("open_res", res, xdr_open_res,
                               Wire(old_res).i(9).i(10).s("no listener").s("")));

  static POINT pts[1];
  static std::int32_t mvals[1];
  // Just the presence of the arrays travels, not their contents. The last four words are flags,
  // and points and m are the two pointers set here, which gives 1, 0, 1, 0. After decoding, the
  // record must again encode to the same flags.
  FEATURE_STRUCT shape{};
  shape.tag = 0x55;  // never travels
  shape.srid = 17;
  shape.fid = 42;
  shape.numofpts = 1;
  shape.entity = 1;
  shape.envelope = {1, 2, 3, 4};
  shape.minz = 5, shape.maxz = 6, shape.minm = 7, shape.maxm = 8;
  shape.area = 0;
  shape.length = 2.5;
  shape.points = pts;
  shape.m = mvals;
  t.push_back(golden<FEATURE_STRUCT>(
      "FEATURE_STRUCT", shape, xdr_FEATURE_STRUCT,
      Wire().i(17).i(42).i(1).i(1).i(1).i(2).i(3).i(4).i(5).i(6).i(7).i(8).d(0).d(2.5).u(1)
          .u(0).u(1).u(0)));

  COORDREF c = g_coordref_value();
  c.srtext = g_srtext;
  // The text length travels twice: once as a word of its own, then again as the length inside the
  // string. "GEOGCS" therefore gives 6, 6, the six characters and two zeros. The old form ends
  // there; the newer one adds the srid.
  Wire cold;
  coordref_body(cold).i(6).s("GEOGCS");
  t.push_back(golden<COORDREF>("COORDREF_old", c, xdr_COORDREF_old, cold));
  t.push_back(golden<COORDREF>("COORDREF", c, xdr_COORDREF, Wire(cold).i(4326)));
  COORDREF bare = g_coordref_value();
  // Without text the separate length word is 0 and the string is left out altogether, with no
  // second zero, so the srid follows at once.
  Wire cbare;
  coordref_body(cbare).i(0).i(4326);
  t.push_back(golden<COORDREF>("COORDREF without text", bare, xdr_COORDREF, cbare));

  TQ_LAYERINFO layer{};
  layer.layer_id = 3;
  put(layer.description, "roads");
  layer.grid_sizes[0] = 100, layer.grid_sizes[1] = 0, layer.grid_sizes[2] = 0;
  layer.envelope = {0, 0, 10, 10};
  layer.layer_flags = 0x11;
  put(layer.owner, "OWN");
  put(layer.table_name, "ROADS");
  put(layer.spatial_column, "SHAPE");
  layer.creation_date = 1000;
  layer.privileges = 2;
  put(layer.config_keyword, "DEFAULTS");
  layer.optimal_array_size = 50;
  layer.stats_date = 2000;
  layer.minimum_id = 1;
  layer.layer_mask = 4;
  layer.base_layer_id = 9;
  // The table name goes before the owner, the reverse of the order in which the sample is filled,
  // and an empty string precedes both. The newer form appends the layer mask and base layer id.
  Wire lold = Wire().i(3).s("roads").d(100).d(0).d(0).env(0, 0, 10, 10).i(0x11).s("")
                  .s("ROADS").s("OWN").s("SHAPE").i(1000).i(2).s("DEFAULTS").i(50).i(2000).u(1);
  t.push_back(golden<TQ_LAYERINFO>("LAYER_old", layer, xdr_LAYER_old, lold));
  t.push_back(golden<TQ_LAYERINFO>("LAYER", layer, xdr_LAYER, Wire(lold).i(4).i(9)));

  // The major number inside the record selects how the description is sent. For major 3 each of
  // its 64 characters takes a word of its own: 'A', 'B' and 62 zeros, 256 bytes with no length
  // word.
  RELEASE r3{3, 1, 2, {}, 30012};
  put(r3.description, "AB");
  Wire w3 = Wire().i(3).i(1).i(2).i('A').i('B');
  for (int k = 2; k < 64; ++k) w3.i(0);
  t.push_back(golden<RELEASE>("RELEASE major 3", r3, xdr_RELEASE, w3.i(30012)));
  // For major 8 the description is an ordinary string: a length word of 11, the characters and one
  // padding byte, 16 bytes in all.
  RELEASE r8{8, 1, 0, {}, 81100};
  put(r8.description, "Release 8.1");
  t.push_back(golden<RELEASE>("RELEASE major 8", r8, xdr_RELEASE,
                              Wire().i(8).i(1).i(0).s("Release 8.1").i(81100)));

  S_INDEX_STATS si{};
  put(si.table_name, "F1");
  put(si.spatial_column, "S");
  si.grid_levels = 1;
  for (int k = 0; k < 8; ++k) si.levels[0].groups[k] = k + 10;
  si.levels[0].features = 1, si.levels[0].index_records = 2;
  si.levels[0].max_features_per_cell = 3, si.levels[0].grid_cells = 4;
  si.levels[0].features_in_one_cell = 5;
  // Each level takes 13 words: two counts, eight groups and three more counts. The 26 zeros are
  // two further levels, so all three are sent even though grid_levels says 1.
  Wire wsi = Wire().s("F1").s("S").i(1).i(1).i(2);
  for (int k = 0; k < 8; ++k) wsi.i(k + 10);
  wsi.i(3).i(4).i(5);
  for (int k = 0; k < 26; ++k) wsi.i(0);
  t.push_back(golden<S_INDEX_STATS>("S_INDEX_STATS", si, xdr_S_INDEX_STATS, wsi));

  LAYER_STATS ls{};
  ls.layer_id = 1;
  ls.total_count = 11;
  ls.envelope = {1, 2, 3, 4};
  ls.last_modified = 12;
  ls.max_points = 16;
  ls.average_length = 9.5;
  // The integers are numbered by their place on the wire, leaving out the envelope: total_count is
  // the eleventh and max_points the sixteenth. A field that is missing or out of place shifts a
  // nonzero value and shows up in the comparison.
  Wire wls = Wire().i(1);
  for (int k = 0; k < 9; ++k) wls.i(0);
  wls.i(11).env(1, 2, 3, 4).i(12).i(0).i(0).i(0).i(16).d(0).d(0).d(0).d(0).d(0).d(0).d(9.5);
  t.push_back(golden<LAYER_STATS>("LAYER_STATS", ls, xdr_LAYER_STATS, wls));

  // The configuration numbered as the client-side record numbers its fields.
  TQ_INSTANCE_CONFIG cf{};
  cf.maxConnections = 1, cf.maxLocks = 2, cf.maxStateLocks = 3, cf.maxTableLocks = 4;
  cf.maxObjectLocks = 5, cf.childTimeout = 6, cf.minNetBlockSize = 7, cf.maxNetBlockSize = 8;
  cf.minNetObjCount = 9, cf.maxMemDissolve = 10, cf.maxBlobSize = 11, cf.maxMemBlob = 12;
  cf.autoCommitFreq = 13, cf.maxInitFeats = 14, cf.maxDistinct = 15, cf.maxStreams = 16;
  cf.streamPoolSize = 17, cf.maxLayers = 18, cf.maxRegistrations = 19;
  cf.maxRasterColumns = 20, cf.shapePointBufSize = 21, cf.attributeBufSize = 22;
  cf.blobBufSize = 23, cf.rasterBufSize = 24, cf.maxArraySize = 25, cf.maxArrayBytes = 26;
  cf.maxTimeDiff = 27;
  put(cf.homePath, "/h");
  put(cf.logPath, "/l");
  put(cf.tmpPath, "/t");
  cf.dbmsID = 31, cf.extraSetting1 = 32, cf.stateCaching = 33, cf.tcpKeepAlive = 34;
  cf.extraSetting2 = 35, cf.extraSetting3 = 36;
  // Fields 1 to 27 go in order, then the three paths. After that 33 comes before 32: stateCaching
  // is sent ahead of extraSetting1. The newer form differs from the old one just by the final 36.
  Wire wcf;
  for (int k = 1; k <= 27; ++k) wcf.i(k);
  wcf.s("/h").s("/l").s("/t").i(31).i(33).i(32).i(34).i(35);
  t.push_back(golden<TQ_INSTANCE_CONFIG>("TQ_INSTANCE_CONFIG_old", cf, xdr_TQ_INSTANCE_CONFIG_old,
                                         wcf));
  t.push_back(golden<TQ_INSTANCE_CONFIG>("TQ_INSTANCE_CONFIG", cf, xdr_TQ_INSTANCE_CONFIG,
                                         Wire(wcf).i(36)));
  // These eleven fields have no place in the older form, so they are zeroed in the sample. Seven
  // of them lie among the first 27, which leaves the 20 numbers in the loop below; the other four
  // are 32, 34, 35 and 36.
  TQ_INSTANCE_CONFIG older = cf;
  older.maxStateLocks = older.maxTableLocks = older.streamPoolSize = 0;
  older.maxRegistrations = older.extraSetting1 = older.tcpKeepAlive = 0;
  older.maxObjectLocks = older.maxRasterColumns = older.rasterBufSize = 0;
  older.extraSetting2 = older.extraSetting3 = 0;
  Wire wolder;
  for (int k : {1, 2, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 18, 21, 22, 23, 25, 26, 27}) {
    wolder.i(k);
  }
  wolder.s("/h").s("/l").s("/t").i(31).i(33);
  t.push_back(golden<TQ_INSTANCE_CONFIG>("TQ_INSTANCE_CONFIG_older", older,
                                         xdr_TQ_INSTANCE_CONFIG_older, wolder));

  // The release is nested in full at the front and follows its own rule, so with major 8 its
  // description is sent as a string.
  TQ_INSTANCE_STATUS st{r8, 5, 6};
  t.push_back(golden<TQ_INSTANCE_STATUS>(
      "TQ_INSTANCE_STATUS", st, xdr_TQ_INSTANCE_STATUS,
      Wire().i(8).i(1).i(0).s("Release 8.1").i(81100).i(5).i(6)));
  TQ_INSTANCE_USER us{};
  us.svrpid = 100, us.csTime = 200, us.xdrNeeded = 1;
  put(us.sysname, "Linux");
  put(us.nodename, "n1");
  put(us.username, "joe");
  t.push_back(golden<TQ_INSTANCE_USER>(
      "TQ_INSTANCE_USER", us, xdr_TQ_INSTANCE_USER,
      Wire().i(100).i(200).i(1).s("Linux").s("n1").s("joe")));
  TQ_INSTANCE_STATS ss{1, 2, 3, 4, 5, 6, 7, 8, 9};
  t.push_back(golden<TQ_INSTANCE_STATS>("TQ_INSTANCE_STATS", ss, xdr_TQ_INSTANCE_STATS,
                                        Wire().i(1).i(2).i(3).i(4).i(5).i(6).i(7).i(8).i(9)));
  t.push_back(golden<TQ_INSTANCE_LOCK>("TQ_INSTANCE_LOCK", {10, -3, 2}, xdr_TQ_INSTANCE_LOCK,
                                       Wire().i(10).i(-3).i(2)));
  t.push_back(golden<TQ_INSTANCE_STATE_LOCK>("TQ_INSTANCE_STATE_LOCK", {10, 77, 1},
                                             xdr_TQ_INSTANCE_STATE_LOCK, Wire().i(10).i(77).i(1)));
  t.push_back(golden<TQ_DATETIME>("TQ_DATE", {1, 2, 3, 4, 5, 126, 6, 7, 0}, xdr_TQ_DATE,
                                  Wire().i(1).i(2).i(3).i(4).i(5).i(126).i(6).i(7).i(0)));

  TQ_LAYER_LOCKS ll{};
  put(ll.user_name, "joe");
  ll.lock_type = 2;
  ll.area = {1, 2, 3, 4};
  t.push_back(golden<TQ_LAYER_LOCKS>("TQ_LAYER_LOCKS", ll, xdr_TQ_LAYER_LOCKS,
                                     Wire().s("joe").i(2).env(1, 2, 3, 4)));
  TQ_TABLE_LOCK tl{};
  put(tl.user_name, "ann");
  tl.lock_type = 1;
  t.push_back(golden<TQ_TABLE_LOCK>("TQ_TABLE_LOCK", tl, xdr_TQ_TABLE_LOCK, Wire().s("ann").i(1)));
  TQ_VERSION_LOCK vl{};
  put(vl.user_name, "bob");
  vl.lock_mode = 3;
  t.push_back(golden<TQ_VERSION_LOCK>("TQ_VERSION_LOCK", vl, xdr_TQ_VERSION_LOCK,
                                      Wire().s("bob").i(3)));
  TQ_OBJECTLOCKINFO ol{};
  ol.reserved = 99;  // does not travel
  ol.server_pid = 12;
  put(ol.owner, "OWN");
  ol.object_id = 5, ol.object_type = 6, ol.application_id = 1001, ol.lock_type = -1;
  t.push_back(golden<TQ_OBJECTLOCKINFO>("TQ_OBJECT_LOCK", ol, xdr_TQ_OBJECT_LOCK,
                                        Wire().i(12).s("OWN").i(5).i(6).i(1001).i(-1)));

  TQ_REGINFO reg{};
  // Copies the terminator along with the three letters. The tag is local to the struct: the wire
  // form starts with the registration id.
  std::memcpy(reg.tag, "ReG", 4);
  reg.registration_id = 8;
  put(reg.database_name, "");
  put(reg.owner, "OWN");
  put(reg.table_name, "PARCELS");
  put(reg.rowid_column, "OBJECTID");
  put(reg.description, "d");
  put(reg.config_keyword, "KW");
  reg.object_flags = 0x29;
  // The high bit is set to check that the unsigned date comes through unchanged.
  reg.registration_date = 0x80000001u;
  reg.permissions = -1;
  reg.minimum_id = 1;
  put(reg.imv_view_name, "PARCELS_MV");
  // Kept in a variable because the LOGFILE row below embeds these same bytes.
  Wire wreg = Wire().i(8).s("").s("PARCELS").s("OWN").s("OBJECTID").s("d").s("KW").i(0x29)
                  .u(0x80000001u).i(-1).u(1).s("PARCELS_MV");
  t.push_back(golden<TQ_REGINFO>("REGISTRATION", reg, xdr_REGISTRATION, wreg));

  TQ_METADATAINFO md{};
  md.record_id = 4;
  put(md.object_name, "OBJ");
  put(md.object_owner, "OWN");
  md.object_type = 2;
  put(md.class_name, "C");
  put(md.property, "P");
  put(md.value, "V");
  put(md.description, "D");
  md.modification_date = 77;
  t.push_back(golden<TQ_METADATAINFO>(
      "TQ_METADATAINFO", md, xdr_TQ_METADATAINFO,
      Wire().i(4).s("OBJ").s("OWN").i(2).s("C").s("P").s("V").s("D").u(77)));

  // Filled again on each call. The sample holds just a pointer to this object, and the row's
  // callables read through it after table() has returned.
  g_coordref_storage = g_coordref_value();
  TQ_SPATIALREFINFO sr{};
  sr.srid = 2;
  put(sr.description, "sr");
  put(sr.auth_name, "EPSG");
  sr.auth_srid = 4326;
  sr.coordref = &g_coordref_storage;
  // The coordinate reference is written inline in its newer form: the thirteen doubles, a zero
  // text length and its own srid of 4326.
  Wire wsr = Wire().i(2).s("sr").s("EPSG").i(4326);
  coordref_body(wsr).i(0).i(4326);
  t.push_back(golden<TQ_SPATIALREFINFO>(
      "TQ_SPATIALREF", sr, xdr_TQ_SPATIALREF, wsr, [](TQ_SPATIALREFINFO& v) {
        // A zeroed record has a null coordref, so the hook gives the decoder somewhere to put the
        // nested data. The receiver is static so that it is still there for the second encode.
        static COORDREF receiver;
        v.coordref = &receiver;
      }));

  TQ_LOGINFO lg{};
  put(lg.name, "OWN.LOG1");
  put(lg.target_table, "OWN.PARCELS");
  put(lg.target_column, "SHAPE");
  lg.registration_id = 8;
  lg.logfile_id = 1, lg.logfile_data_id = 2, lg.flags = 3, lg.session_tag = 4, lg.layer_id = 5;
  // The whole registration follows the log fields without a length in front. registration_id is
  // sent as the last number before it, after layer_id, although it is set first here. raw adds no
  // padding because wreg is already a multiple of four bytes long.
  lg.registration = reg;
  t.push_back(golden<TQ_LOGINFO>("LOGFILE", lg, xdr_LOGFILE,
                                 Wire(Wire().s("OWN.LOG1").s("OWN.PARCELS").s("SHAPE").i(1).i(2)
                                          .i(3).u(4).i(5).i(8))
                                     .raw(std::string(wreg.b.begin(), wreg.b.end()))));

  TQ_STATEINFO state{};
  state.state_id = 6;
  put(state.owner, "OWN");
  state.creation_time = 100, state.closing_time = 0, state.lineage_length = 3;
  t.push_back(golden<TQ_STATEINFO>("STATE", state, xdr_STATE,
                                   Wire().i(6).s("OWN").u(100).u(0).i(3)));
  TQ_VERSIONINFO ver{};
  put(ver.name, "DEFAULT");
  put(ver.owner, "OWN");
  ver.version_id = 1, ver.status = 5, ver.state_id = 6;
  put(ver.description, "x");
  put(ver.parent_name, "");
  ver.parent_version_id = 0, ver.creation_time = 9;
  t.push_back(golden<TQ_VERSIONINFO>(
      "VERSION", ver, xdr_VERSION,
      Wire().s("DEFAULT").s("OWN").i(1).u(5).i(6).s("x").s("").s("").i(0).u(9)));
  TQ_RASTERINFO ras{};
  ras.raster_id = 3, ras.raster_column_id = 4;
  put(ras.description, "r");
  t.push_back(golden<TQ_RASTERINFO>("TQ_RASTERINFO", ras, xdr_TQ_RASTERINFO,
                                    Wire().i(3).i(4).s("r")));
  // Here the owner goes before the table name, unlike in LAYER and REGISTRATION.
  TQ_RASCOLINFO col{};
  col.raster_column_id = 7, col.creation_date = 1700000000, col.privileges = 30;
  col.minimum_id = 1, col.base_raster_column_id = 3, col.raster_column_mask = 0x100100;
  put(col.description, "ortho");
  put(col.database_name, "DB");
  put(col.owner, "GIS");
  put(col.table_name, "PARCELS");
  put(col.raster_column, "IMAGE");
  put(col.config_keyword, "RASTER");
  // The database name goes as its whole 32-byte field behind a length of 32.
  t.push_back(golden<TQ_RASCOLINFO>(
      "TQ_RASCOLINFO", col, xdr_TQ_RASCOLINFO,
      Wire().i(7).s("ortho").u(32).raw(std::string("DB") + std::string(30, '\0')).s("GIS")
          .s("PARCELS").s("IMAGE").i(1700000000).i(30).s("RASTER").u(1).i(3).i(0x100100)));
  TQ_RASBANDINFO band{};
  band.band_id = 11, band.band_number = 2, band.creation_time = 100, band.modification_time = 200;
  // Both fields pack several parts into one integer but travel as a single word: the flags are
  // 0x38000 and the pixel type is 0x400400.
  band.band_flags = (3 << 16) | 0x8000, band.pixel_type = (64 << 16) | (1 << 10);
  band.band_width = 1000, band.band_height = 600, band.tile_width = 128, band.tile_height = 64;
  band.tile_origin_x = 10.5, band.tile_origin_y = 20.25, band.raster_id = 5;
  band.raster_column_id = 7, band.extent = TQ_ENVELOPE{1, 2, 3, 4};
  put(band.band_name, "red");
  t.push_back(golden<TQ_RASBANDINFO>(
      "TQ_RASBANDINFO", band, xdr_TQ_RASBANDINFO,
      Wire().i(11).i(2).i(100).i(200).i((3 << 16) | 0x8000).i((64 << 16) | (1 << 10)).i(1000)
          .i(600).i(128).i(64).d(10.5).d(20.25).i(5).i(7).env(1, 2, 3, 4).s("red")));
  // Twelve integers, the envelope's four doubles and four more integers make 48 + 32 + 16 = 96
  // bytes.
  TQ_RASTERATTR attr{};
  attr.for_loading = 1, attr.mosaic_mode = 0, attr.raster_id = 9;
  attr.tile_width = 128, attr.tile_height = 64, attr.image_width = 1000, attr.image_height = 600;
  attr.band_count = 3, attr.pixel_type = 64, attr.compression_type = 1, attr.max_level = 4;
  attr.colormap_length = 10, attr.extent = TQ_ENVELOPE{0.5, 1.5, 999.5, 600.5};
  attr.skip_level_1 = 1, attr.pyramid_set = 1, attr.delete_area = 0, attr.interpolation = 2;
  t.push_back(golden<TQ_RASTERATTR>(
      "TQ_RASTERATTR", attr, xdr_TQ_RASTERATTR,
      Wire().i(1).i(0).i(9).i(128).i(64).i(1000).i(600).i(3).i(64).i(1).i(4).i(10)
          .env(0.5, 1.5, 999.5, 600.5).i(1).i(1).i(0).i(2)));
  return t;
}

TEST(XdrRecords, GoldenBytesBothWays) {
  for (const Golden& g : table()) {
    SCOPED_TRACE(g.name);
    EXPECT_EQ(g.encoded(), g.expected);
    // Starts false, so the check below passes only if the decode reported success. Equal bytes
    // alone would not show that the decoder consumed its whole input.
    bool ok = false;
    EXPECT_EQ(g.reencoded(g.expected, &ok), g.expected);
    EXPECT_TRUE(ok);
  }
}

TEST(XdrRecords, TruncatedInputFailsEveryDecoder) {
  for (const Golden& g : table()) {
    SCOPED_TRACE(g.name);
    // Four bytes is the XDR unit, so the cut removes the last item or the end of the last string.
    // The one-word records are left with no input at all.
    Bytes cut(g.expected.begin(), g.expected.end() - 4);
    bool ok = true;
    // The bytes returned are meaningless after a failed decode. The call still encodes and frees
    // the partly filled record, so those paths run as well.
    g.reencoded(cut, &ok);
    EXPECT_FALSE(ok);
  }
}

// A decoder into a fixed field takes at most width - 1 characters and never writes past it.
TEST(XdrRecords, FixedFieldsRefuseStringsThatLeaveNoRoomForTheTerminator) {
  struct Case {
    std::size_t length;
    bool fits;
  };
  // The field takes 32 characters plus the terminator, so 33 is the first length refused and 40 is
  // well past it.
  for (Case c : {Case{32, true}, Case{33, false}, Case{40, false}}) {
    SCOPED_TRACE(c.length);
    const Bytes bytes =
        Wire().i(1).i(2).i(0).s(std::string(c.length, 'u')).s("n").s("joe").b;
    // The guard sits behind the record to catch writes past its end. Filling everything with 0x5A
    // beforehand makes any stray write visible, including a zero byte.
    struct {
      TQ_INSTANCE_USER user;
      char guard[8];
    } target;
    std::memset(&target, 0x5A, sizeof target);
    XDR x;
    xdrmem_create(&x, reinterpret_cast<char*>(const_cast<std::uint8_t*>(bytes.data())),
                  static_cast<u_int>(bytes.size()), XDR_DECODE);
    EXPECT_EQ(xdr_TQ_INSTANCE_USER(&x, &target.user) != 0, c.fits);
    xdr_destroy(&x);
    // nothing beyond the sysname field was touched by the refused string
    if (!c.fits) {
      // nodename would change either if sysname overflowed into it or if decoding went on after
      // the refusal.
      EXPECT_EQ(target.user.nodename[0], 0x5A);
    }
    EXPECT_EQ(target.guard[0], 0x5A);
  }
  // Registration fields have exactly the bound's width: 32 characters do not fit in 32.
  TQ_REGINFO reg{};
  // The bytes hold an id and then the database name, the first string of a registration. The
  // refused string must leave the owner field empty.
  const Bytes bytes = Wire().i(1).s(std::string(32, 'd')).b;
  XDR x;
  xdrmem_create(&x, reinterpret_cast<char*>(const_cast<std::uint8_t*>(bytes.data())),
                static_cast<u_int>(bytes.size()), XDR_DECODE);
  EXPECT_FALSE(xdr_REGISTRATION(&x, &reg));
  xdr_destroy(&x);
  EXPECT_EQ(reg.owner[0], 0);
}

TEST(XdrRecords, LongsAreFourBytesAndSignExtendOnDecode) {
  std::int32_t v = -1;
  EXPECT_EQ(encode([&](XDR* x) { return xdr_id_type(x, &v); }), Wire().i(-1).b);
  const Bytes bytes = Wire().u(0xFFFFFFFE).b;
  XDR x;
  // The stream is exactly four bytes long, so a decoder that wanted more would fail. 0xFFFFFFFE
  // must come back as -2, not as a large positive number.
  xdrmem_create(&x, reinterpret_cast<char*>(const_cast<std::uint8_t*>(bytes.data())), 4,
                XDR_DECODE);
  std::int32_t back = 0;
  ASSERT_TRUE(xdr_id_type(&x, &back));
  EXPECT_EQ(back, -2);
  xdr_destroy(&x);
}

TEST(XdrRecords, CoordrefDecodeKeepsOrResizesTheText) {
  // No text on the wire: the receiver's text stays.
  COORDREF sender = g_coordref_value();
  const Bytes bytes = encode([&](XDR* x) { return xdr_COORDREF(x, &sender); });
  COORDREF receiver{};
  // The text comes from malloc because the decoder may replace the buffer; the free at the end
  // releases whichever one is then in place. Four bytes hold "old" and its terminator.
  receiver.srtext = static_cast<char*>(std::malloc(4));
  std::strcpy(receiver.srtext, "old");
  XDR x;
  xdrmem_create(&x, reinterpret_cast<char*>(const_cast<std::uint8_t*>(bytes.data())),
                static_cast<u_int>(bytes.size()), XDR_DECODE);
  ASSERT_TRUE(xdr_COORDREF(&x, &receiver));
  xdr_destroy(&x);
  EXPECT_STREQ(receiver.srtext, "old");
  // A longer text grows the receiver's buffer.
  std::string text(300, 'p');
  // The sender just borrows the string's storage, so text must stay alive and unchanged until the
  // encode is done. With 300 characters the message is 104 + 4 + 4 + 300 + 4 = 416 bytes, and the
  // receiver's four-byte buffer is far too small for the text.
  sender.srtext = text.data();
  const Bytes longer = encode([&](XDR* e) { return xdr_COORDREF(e, &sender); });
  xdrmem_create(&x, reinterpret_cast<char*>(const_cast<std::uint8_t*>(longer.data())),
                static_cast<u_int>(longer.size()), XDR_DECODE);
  ASSERT_TRUE(xdr_COORDREF(&x, &receiver));
  xdr_destroy(&x);
  EXPECT_EQ(std::string(receiver.srtext), text);
  EXPECT_EQ(receiver.srid, 4326);
  std::free(receiver.srtext);
}

}  // namespace
