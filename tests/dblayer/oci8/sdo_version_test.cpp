// SDO_GEOMETRY column layers of a multiversioned table: inserts, shape updates and deletes in a
// state and its child, and window searches in each state against a model of what the state
// sees; the versioned FROM item of the layer's table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dblayer/oci8/sdo/sdo_sqltype_stream.h"
#include "dblayer/oci8/search/search_statement.h"
#include "tests/dblayer/oci8/sdo_fixture.h"
#include "tests/support/version_model.h"
#include "vek/db_instance.h"
#include "vek/db_log.h"
#include "vek/db_mvtable.h"
#include "vek/db_registry.h"
#include "vek/db_stream_edit.h"
#include "vek/db_version.h"

namespace vek::test::sdo {
namespace {

using vek::test::VersionModel;

TEST(SdoVersionedText, FromItemFiltersBothSidesAndBindsEachLineageCopy) {
  DB_SDO_VERSIONED_TABLE v;
  v.base_columns = "b.ID,b.SHAPE ";
  v.adds_columns = "a.ID,a.SHAPE ";
  v.business_table = "GIS.PARCELS";
  v.adds_table = "GIS.A7";
  v.deletes_table = "GIS.D7";
  v.spatial_column = "SHAPE";
  v.rowid_column = "ID";
  v.lineage = "SELECT l.lineage_id FROM VEK.state_lineages l WHERE l.state_id = :state_id1";
  v.alias = "MV";
  EXPECT_EQ(
      db_sqltype_versioned_from_item(v),
      "(SELECT b.ID,b.SHAPE   FROM GIS.PARCELS b WHERE mdsys.sdo_filter(b.SHAPE, "
      "MDSYS.SDO_GEOMETRY(:gtype1,:srid1,NULL,:elem_info1,:ordinates1),'querytype=window') = "
      "'TRUE' AND b.ID NOT IN (SELECT /*+ HASH_AJ */ VEK_DELETES_ROW_ID FROM GIS.D7 WHERE "
      "VEK_STATE_ID = 0 AND DELETED_AT IN (SELECT l.lineage_id FROM VEK.state_lineages l WHERE "
      "l.state_id = :state_id1)) UNION ALL  SELECT a.ID,a.SHAPE  FROM GIS.A7 a WHERE "
      "mdsys.sdo_filter(a.SHAPE, MDSYS.SDO_GEOMETRY(:gtype2,:srid2,NULL,:elem_info2,"
      ":ordinates2),'querytype=window') = 'TRUE' AND (a.ID, a.VEK_STATE_ID) NOT IN (SELECT /*+ "
      "HASH_AJ */ VEK_DELETES_ROW_ID, VEK_STATE_ID FROM GIS.D7 WHERE DELETED_AT IN (SELECT "
      "l.lineage_id FROM VEK.state_lineages l WHERE l.state_id = :state_id2)) AND a.VEK_STATE_ID "
      "IN (SELECT l.lineage_id FROM VEK.state_lineages l WHERE l.state_id = :state_id3)) MV");
  // Only the last placeholder of the text is renamed; a text without one stays.
  EXPECT_EQ(db_sqltype_lineage_copy("x = :state_id1 AND y = :state_id1\n", '3'),
            "x = :state_id1 AND y = :state_id3\n");
  EXPECT_EQ(db_sqltype_lineage_copy("0,81", '2'), "0,81");
}

// A feature-table layer's item: F<n>'s rows in each side's window copy keyed by X_FID, with
// the lineage copies of the column form.
TEST(SdoVersionedText, FeatureTableFromItemReadsEachSideThroughItsWindowCopy) {
  EXPECT_EQ(db_sqltype_feature_index_query("GIS.F12", false, '2'),
            "SELECT F_.eminx,F_.eminy,F_.emaxx,F_.emaxy,F_.fid X_FID,F_.numofpts,F_.entity,"
            "F_.points  FROM GIS.F12 F_ WHERE mdsys.sdo_filter(F_.POINTS, MDSYS.SDO_GEOMETRY("
            ":gtype2,:srid2,NULL,:elem_info2,:ordinates2),'querytype=window') = 'TRUE'");
  EXPECT_EQ(db_sqltype_feature_index_query("GIS.F12", true, '1'),
            "SELECT F_.eminx,F_.eminy,F_.emaxx,F_.emaxy,F_.fid X_FID,F_.numofpts,F_.entity,"
            "F_.points ,F_.anno,F_.anno_text FROM GIS.F12 F_ WHERE mdsys.sdo_filter(F_.POINTS, "
            "MDSYS.SDO_GEOMETRY(:gtype1,:srid1,NULL,:elem_info1,:ordinates1),'querytype=window') "
            "= 'TRUE'");
  DB_SEARCH_SQL_PARTS p;
  p.method = 4;
  p.spatial_column = "SHAPE";
  p.sdo_index_queries[0] = "IQ1";
  p.sdo_index_queries[1] = "IQ2";
  DB_SEARCH_VERSIONED_TABLE v;
  v.base_hint = "/*+ B */";
  v.adds_hint = "/*+ A */";
  v.base_columns = "b.ID,b.SHAPE";
  v.adds_columns = "a.ID,a.SHAPE";
  v.business_table = "GIS.ROADS";
  v.adds_table = "GIS.A7";
  v.deletes_table = "GIS.D7";
  v.rowid_column = "ID";
  v.lineage = "L = :state_id1";
  v.alias = "V1";
  const std::string s =
      "S_.eminx,S_.eminy,S_.emaxx,S_.emaxy,S_.x_fid,S_.numofpts,S_.entity,S_.points";
  EXPECT_EQ(db_search_versioned_from_item(p, v),
            "(SELECT /*+ B */ b.ID,b.SHAPE," + s +
                " FROM (IQ1) S_,GIS.ROADS b WHERE S_.X_FID = b.SHAPE AND b.ID NOT IN (SELECT "
                "/*+ HASH_AJ */ VEK_DELETES_ROW_ID FROM GIS.D7 WHERE VEK_STATE_ID = 0 AND "
                "DELETED_AT IN (L = :state_id1))   UNION ALL   SELECT /*+ A */ a.ID,a.SHAPE," +
                s +
                " FROM (IQ2) S_,GIS.A7 a WHERE S_.X_FID = a.SHAPE AND (a.ID, a.VEK_STATE_ID) NOT "
                "IN (SELECT /*+ HASH_AJ */ VEK_DELETES_ROW_ID, VEK_STATE_ID FROM GIS.D7 WHERE "
                "DELETED_AT IN (L = :state_id2)) AND a.VEK_STATE_ID IN (L = :state_id3)) V1");
}

// A rectangle or a point (x0 == x1, y0 == y1) in layer coordinates.
struct Box {
  double x0, y0, x1, y1;
  bool meets(const TQ_ENVELOPE& w) const {
    return x0 <= w.maxx && x1 >= w.minx && y0 <= w.maxy && y1 >= w.miny;
  }
};

// What each state sees: row id -> its shape (none for a NULL shape).
using View = std::map<int32_t, std::optional<Box>>;

// The layer's table made multiversioned: adds and deletes tables with the spatial index and
// metadata rows the window needs on both, state 81 (a child of the base) and state 82 (a
// child of 81).
class SdoVersion : public SdoColumn {
 protected:
  static constexpr int32_t kLayer = 9470;
  void SetUp() override {
    SdoColumn::SetUp();
    if (HasFatalFailure()) return;
    static const bool ready = vek::test::make_instance(s());
    ASSERT_TRUE(ready);
    for (const auto& [id, parent] : {std::pair{81, 0}, std::pair{82, 81}}) {
      super("DELETE FROM vek.state_lineages WHERE state_id = " + std::to_string(id));
      super("DELETE FROM vek.states WHERE state_id = " + std::to_string(id));
      super(
          "INSERT INTO vek.states (state_id, owner, creation_time, closing_time, "
          "parent_state_id) VALUES (" +
          std::to_string(id) + ", 'VEK', now(), NULL, " + std::to_string(parent) + ")");
      for (int32_t a : id == 81 ? std::vector<int32_t>{0, 81} : std::vector<int32_t>{0, 81, 82})
        super("INSERT INTO vek.state_lineages (state_id, lineage_id) VALUES (" +
              std::to_string(id) + ", " + std::to_string(a) + ")");
    }
  }
  void TearDown() override {
    for (char* t : lineages_) std::free(t);
    SdoColumn::TearDown();
  }
  void super(const std::string& sql) {
    auto r = Database::get().super(sql);
    ASSERT_TRUE(r.ok) << sql << ": " << r.message;
  }
  std::string one(const std::string& sql) {
    auto r = Database::get().super(sql);
    EXPECT_TRUE(r.ok) << sql << ": " << r.message;
    return r.ok && !r.rows.empty() && !r.rows[0].empty() ? r.rows[0][0].value_or("-") : "?";
  }
  // The owner's metadata row of table.SHAPE (the index needs it).
  void metadata_row(const std::string& table) {
    DB_SDO_GEOM_METADATA metadata =
        shape_metadata(owner_, table, {"X", -1000, 3000, 0.0005}, {"Y", -1000, 3000, 0.0005});
    SessionPtr owner = vek::test::open_user_session(vek::test::Role{schema_, kPassword}, host_);
    ASSERT_TRUE(owner);
    ASSERT_EQ(db_get_dbms_release(owner.get()), 0);
    super("DELETE FROM mdsys.sdo_geom_metadata_table WHERE sdo_owner = '" + owner_ +
          "' AND sdo_table_name = '" + table + "'");
    ASSERT_EQ(db_sqltype_insert_sdo_geom_metadata(owner.get(), &metadata, owner->release_index), 0);
    ASSERT_EQ(db_commit(owner.get()), 0);
  }
  // The layer's table with a column beside the object (and the annotation columns with
  // anno_).
  void make(Layer& layer) override {
    SdoColumn::make(layer);
    TableOwner::get().table(layer.info.table_name,
                            "id numeric(9), kind numeric(9), shape mdsys.sdo_geometry");
    if (anno_) {
      ASSERT_NO_FATAL_FAILURE(add_anno_columns(layer.info.table_name));
    }
  }
  void add_anno_columns(const std::string& table) {
    SessionPtr owner = vek::test::open_user_session(vek::test::Role{schema_, kPassword}, host_);
    ASSERT_TRUE(owner);
    const std::string sql = "ALTER TABLE " + owner_ + "." + table +
                            " ADD (TQ_ANNO_CAD_DATA BLOB, TQ_ANNO_TEXT VARCHAR2(256))";
    ASSERT_EQ(db_sda_execute_immediate(owner.get(), sql.c_str(), 0, DB_EXEC_DDL), 0) << sql;
  }
  // The layer's table with the given base rows, made multiversioned by hand.
  // The shapes the rows of state keep outside the rows themselves, as text (none here: the
  // objects live in the rows).
  virtual std::string stored(int32_t) { return ""; }
  virtual void make_versioned(Layer& layer, const View& base) {
    make(layer);
    reg_ = vek::test::HostCalls::registration;
    reg_.object_flags |= TQ_REG_MULTIVERSION;
    vek::test::HostCalls::registration = reg_;
    const std::string r = std::to_string(reg_.registration_id);
    adds_ = "A" + r;
    deletes_ = "D" + r;
    TableOwner::get().table(adds_,
                            "id numeric(9), kind numeric(9), shape mdsys.sdo_geometry, "
                            "vek_state_id numeric(38)");
    if (anno_) {
      ASSERT_NO_FATAL_FAILURE(add_anno_columns(adds_));
    }
    TableOwner::get().table(deletes_,
                            "vek_state_id numeric(38), vek_deletes_row_id "
                            "numeric(38), deleted_at numeric(38)");
    ASSERT_NO_FATAL_FAILURE(metadata_row(layer.info.table_name));
    ASSERT_NO_FATAL_FAILURE(metadata_row(adds_));
    ASSERT_EQ(DB_sqltype_create_index(s(), &layer.info), 0) << err();
    ASSERT_EQ(vek::test::exec(s(),
                              "CREATE INDEX " + adds_ + "_SX ON " + owner_ + "." + adds_ +
                                  " (SHAPE) INDEXTYPE IS MDSYS.SPATIAL_INDEX",
                              DB_EXEC_DDL, 1),
              0);
    ASSERT_NO_FATAL_FAILURE(insert_base(layer, base));
  }
  // The base rows, written with the base state.
  void insert_base(const Layer& layer, const View& base) {
    ASSERT_EQ(start_insert(layer.info.table_name, 1, 0), 0) << err();
    for (const auto& [id, box] : base) {
      Feature f;
      ASSERT_NO_FATAL_FAILURE(shape(layer, box, f));
      ASSERT_EQ(insert(id, box ? &f.f : nullptr, 0), 0) << err();
    }
    stream_.reset();
    ASSERT_EQ(db_commit(s()), 0);
  }
  void shape(const Layer& layer, const std::optional<Box>& box, Feature& f) {
    if (!box) return;
    FEATURE_STRUCT* s = nullptr;
    ASSERT_EQ(SgShapeCreate(layer.info.coordref, &s), 0);
    if (box->x0 == box->x1 && box->y0 == box->y1) {
      ASSERT_EQ(point(s, box->x0, box->y0), 0);
    } else {
      const SG_POINT p[5] = {{box->x0, box->y0},
                             {box->x0, box->y1},
                             {box->x1, box->y1},
                             {box->x1, box->y0},
                             {box->x0, box->y0}};
      const int32_t parts[1] = {0};
      ASSERT_EQ(SgShapeGeneratePolygon(5, 1, parts, p, nullptr, nullptr, s), 0);
    }
    compress(s, layer.info.layer_flags, f.f);
    SgShapeFree(s);
  }
  // The view of state over ID and SHAPE (kind 2).
  DB_MV_QUERY_SPEC* spec(int32_t state) { return spec_of(2, state, 0); }
  // Query kind over ID and SHAPE for source state and difference state, with the lineage and
  // sub-lineage texts of the pair.
  DB_MV_QUERY_SPEC* spec_of(int32_t kind, int32_t state, int32_t difference) {
    char* lineage = nullptr;
    EXPECT_EQ(DB_state_lineage_string(s(), state, 0, &lineage), 0) << err();
    lineages_.push_back(lineage);
    char* other = nullptr;
    char* own[2] = {nullptr, nullptr};  // the states of each side after the common one
    if (kind >= 4 && kind <= 9) {
      EXPECT_EQ(DB_state_lineage_string(s(), difference, 0, &other), 0) << err();
      lineages_.push_back(other);
      TQ_STATEINFO x{}, y{};
      EXPECT_EQ(DB_state_get_by_id(s(), state, &x), 0) << err();
      EXPECT_EQ(DB_state_get_by_id(s(), difference, &y), 0) << err();
      EXPECT_EQ(DB_state_sublineage_string(s(), &x, &y, nullptr, nullptr, nullptr, &own[0]), 0);
      EXPECT_EQ(DB_state_sublineage_string(s(), &y, &x, nullptr, nullptr, nullptr, &own[1]), 0);
      std::free(x.lineage);
      std::free(y.lineage);
      for (char* t : own) lineages_.push_back(t);
    }
    auto& e = entries_.emplace_back(std::make_unique<DB_MV_TABLE_ENTRY>());
    *e = DB_MV_TABLE_ENTRY{};
    vek::db::store(e->table_name, sizeof e->table_name, (owner_ + "." + reg_.table_name).c_str());
    e->registration_id = reg_.registration_id;
    vek::db::store(e->rowid_column, sizeof e->rowid_column, "ID");
    e->columns = view_columns_;
    e->column_count = view_count_;
    vek::db::store(e->alias, sizeof e->alias, "MV");
    auto& sp = specs_.emplace_back(std::make_unique<DB_MV_QUERY_SPEC>());
    *sp = DB_MV_QUERY_SPEC{};
    sp->kind = kind;
    sp->source_state_id = state;
    sp->source_lineage = lineage;
    sp->difference_state_id = difference;
    sp->difference_lineage = other;
    sp->source_sub_lineage = own[0];
    sp->difference_sub_lineage = own[1];
    sp->entries = e.get();
    sp->entry_count = 1;
    return sp.get();
  }
  // A versioned update of row's shape in state (nullopt: NULL).
  int update(const Layer& layer, int32_t state, int32_t row, const std::optional<Box>& box) {
    Feature f;
    shape(layer, box, f);
    return update_feature(state, row, box ? &f.f : nullptr);
  }
  int update_feature(int32_t state, int32_t row, TQS_COMP_FEATURE* feature) {
    stream_ = vek::test::make_stream(s(), owner_.c_str());
    TQ_COLUMN_DEF def{};
    vek::db::store(def.column_name, sizeof def.column_name, "SHAPE");
    def.column_type = TQ_SHAPE;
    if (int rc = DB_stream_set_row_state_init(stream_.get(), &reg_, 1, &def, row); rc != 0)
      return rc;
    int16_t ind[1] = {static_cast<int16_t>(feature != nullptr ? 2 : 1)};
    void* values[1] = {feature};
    return DB_stream_execute_update_state(stream_.get(), &reg_, spec(state), ind, values, 0);
  }
  // A versioned update of row's KIND in state.
  int update_kind(int32_t state, int32_t row, int32_t kind) {
    stream_ = vek::test::make_stream(s(), owner_.c_str());
    TQ_COLUMN_DEF def{};
    vek::db::store(def.column_name, sizeof def.column_name, "KIND");
    def.column_type = TQ_INTEGER;
    def.size = 4;
    if (int rc = DB_stream_set_row_state_init(stream_.get(), &reg_, 1, &def, row); rc != 0)
      return rc;
    int16_t ind[1] = {2};
    void* values[1] = {&kind};
    return DB_stream_execute_update_state(stream_.get(), &reg_, spec(state), ind, values, 0);
  }
  // The ids the window finds in state.
  std::set<int32_t> found(const Layer& layer, int32_t state, const TQ_ENVELOPE& box) {
    Window w(layer.info, box, SM_ENVP);
    std::set<int32_t> ids;
    EXPECT_EQ(search_in(state, w, true, ids), 0) << last_;
    return ids;
  }
  int insert_in(const Layer& layer, int32_t state, int32_t row, const std::optional<Box>& box) {
    Feature f;
    shape(layer, box, f);
    return insert_feature_in(state, row, box ? &f.f : nullptr);
  }
  int insert_feature_in(int32_t state, int32_t row, TQS_COMP_FEATURE* feature) {
    stream_ = vek::test::make_stream(s(), owner_.c_str());
    char id[] = "ID";
    char shape_name[] = "SHAPE";
    char* names[2] = {id, shape_name};
    const std::string qualified = owner_ + "." + reg_.table_name;
    if (int rc = DB_stream_init_insert_table(stream_.get(), qualified.c_str(), &reg_, state, 2,
                                             names, nullptr);
        rc != 0)
      return rc;
    TQ_COLUMN_DEF defs[2] = {};
    defs[0].column_type = TQ_INTEGER;
    defs[0].size = 4;
    defs[1].column_type = TQ_SHAPE;
    if (int rc = DB_stream_init_array_insert(stream_.get(), 2, defs, 0); rc != 0) return rc;
    return insert(row, feature, 0);
  }
  int erase(int32_t state, const std::string& where) {
    stream_ = vek::test::make_stream(s(), owner_.c_str());
    return DB_stream_delete_state_where(stream_.get(), &reg_, where.c_str(), spec(state));
  }
  // The ids a window search of ID and SHAPE gives in state, through the window statement or
  // (constrained false) by testing every row the state sees.
  int search_in(int32_t state, Window& w, bool constrained, std::set<int32_t>& ids) {
    return search_with(spec(state), w, constrained, ids);
  }
  int search_with(DB_MV_QUERY_SPEC* spec, Window& w, bool constrained, std::set<int32_t>& ids) {
    const int rc = search(reg_.table_name, w, constrained, ids, spec, spec->logfile);
    if (rc != 0) last_ = search_error_;
    return rc;
  }
  // Seeded edits of state through the versioned insert, update and delete, mirrored in the
  // model, whose values index boxes_.
  void seeded_edits(const Layer& layer, std::mt19937& random, int32_t state, int32_t count) {
    const auto pick = [&](int32_t n) {
      return std::uniform_int_distribution<int32_t>(0, n - 1)(random);
    };
    std::vector<std::string> ignored;  // the model's own SQL
    for (int i = 0; i < count; ++i) {
      const VersionModel::Rows& v = model_.view(state);
      auto it = v.begin();
      std::advance(it, pick(static_cast<int32_t>(v.size())));
      const int32_t row = it->first;
      switch (pick(4)) {
        case 0: {
          const int32_t id = next_row_++;
          const int32_t value = any_box(random);
          ASSERT_EQ(insert_in(layer, state, id, boxes_[static_cast<std::size_t>(value)]), 0)
              << err();
          model_.insert(state, id, value, &ignored);
          break;
        }
        case 1:
          ASSERT_EQ(erase(state, "ID = " + std::to_string(row)), 0) << err();
          model_.erase(state, row, &ignored);
          break;
        default: {
          const int32_t value = pick(8) == 0 ? 0 : any_box(random);
          ASSERT_EQ(update(layer, state, row, boxes_[static_cast<std::size_t>(value)]), 0) << err();
          model_.update(state, row, value, &ignored);
        }
      }
      stream_.reset();
      ASSERT_EQ(db_commit(s()), 0);
    }
  }
  // A new box (a point one time in four) as a model value; value 0 is the NULL shape.
  int32_t any_box(std::mt19937& random) {
    const auto pick = [&](int32_t n) {
      return std::uniform_int_distribution<int32_t>(0, n - 1)(random);
    };
    const double x = pick(90), y = pick(90);
    if (pick(4) == 0) {
      boxes_.push_back(Box{x + 0.5, y + 0.5, x + 0.5, y + 0.5});
    } else {
      boxes_.push_back(Box{x + 0.25, y + 0.25, x + 0.25 + 1 + pick(8), y + 0.25 + 1 + pick(8)});
    }
    return static_cast<int32_t>(boxes_.size()) - 1;
  }
  // The base rows 1 .. 60 with seeded shapes and 61 with a NULL one, in table and model.
  void seeded_base(Layer& layer, std::mt19937& random) {
    boxes_ = {std::nullopt};
    View base;
    std::vector<std::string> ignored;
    for (int32_t id = 1; id <= 61; ++id) {
      const int32_t value = id == 61 ? 0 : any_box(random);
      base[id] = boxes_[static_cast<std::size_t>(value)];
      model_.add_base(id, value, &ignored);
    }
    ASSERT_NO_FATAL_FAILURE(make_versioned(layer, base));
  }
  // The seeded base, then count seeded edits in state 81 and as many in its child 82.
  void seeded_states(Layer& layer, std::mt19937& random, int32_t count) {
    ASSERT_NO_FATAL_FAILURE(seeded_base(layer, random));
    model_.add_state(0, 81);
    ASSERT_NO_FATAL_FAILURE(seeded_edits(layer, random, 81, count));
    model_.add_state(81, 82);
    ASSERT_NO_FATAL_FAILURE(seeded_edits(layer, random, 82, count));
  }
  // The ids among rows (the model's (row, value) pairs) whose shapes meet the window.
  std::set<int32_t> meeting(const VersionModel::Result& rows, const TQ_ENVELOPE& box) const {
    std::set<int32_t> out;
    for (const auto& [row, value] : rows) {
      const std::optional<Box>& shape = boxes_[static_cast<std::size_t>(value)];
      if (shape && shape->meets(box)) out.insert(row);
    }
    return out;
  }
  static VersionModel::Result rows_of(const VersionModel::Rows& view) {
    VersionModel::Result out;
    for (const auto& [row, version] : view) out.emplace_back(row, version.value);
    return out;
  }
  // The rows of the adds table ("id:state:kind;" with kind "-" for a NULL object) and of the
  // deletes table ("row:state:at;").
  std::string adds() {
    return one(
        "SELECT coalesce(string_agg(id || ':' || vek_state_id || ':' || "
        "coalesce(((shape).sdo_gtype)::text, '-'), ';' ORDER BY id, vek_state_id), '') "
        "FROM " +
        schema_ + "." + adds_);
  }
  std::string deletes() {
    return one(
        "SELECT coalesce(string_agg(vek_deletes_row_id || ':' || vek_state_id || ':' || "
        "deleted_at, ';' ORDER BY vek_deletes_row_id, deleted_at), '') FROM " +
        schema_ + "." + deletes_);
  }

  // Seeded edits in state 81, then in its child 82 (inserts, deletes, shape updates and updates
  // of another column), and 25 windows in states 0, 81 and 82.
  void seeded_windows(Layer& layer) {
    std::mt19937 random(40);
    const auto pick = [&](int32_t n) {
      return std::uniform_int_distribution<int32_t>(0, n - 1)(random);
    };
    const auto any_box = [&]() -> std::optional<Box> {
      const double x = pick(90), y = pick(90);
      if (pick(4) == 0) return Box{x + 0.5, y + 0.5, x + 0.5, y + 0.5};
      return Box{x + 0.25, y + 0.25, x + 0.25 + 1 + pick(8), y + 0.25 + 1 + pick(8)};
    };
    std::map<int32_t, View> views;
    for (int32_t id = 1; id <= 60; ++id) views[0][id] = any_box();
    views[0][61] = std::nullopt;
    ASSERT_NO_FATAL_FAILURE(make_versioned(layer, views[0]));
    int32_t next = 1000;
    const auto edit = [&](int32_t state) {
      View& v = views[state];
      auto it = v.begin();
      std::advance(it, pick(static_cast<int32_t>(v.size())));
      const int32_t row = it->first;
      switch (pick(5)) {
        case 4: {
          // A version of another column shares the feature it had; a new shape of that
          // version then leaves the shared one as it was.
          ASSERT_EQ(update_kind(state, row, pick(9)), 0) << err();
          const std::optional<Box> box = any_box();
          ASSERT_EQ(update(layer, state, row, box), 0) << err();
          v[row] = box;
          break;
        }
        case 0: {
          const int32_t id = next++;
          const std::optional<Box> box = any_box();
          ASSERT_EQ(insert_in(layer, state, id, box), 0) << err();
          v[id] = box;
          break;
        }
        case 1:
          ASSERT_EQ(erase(state, "ID = " + std::to_string(row)), 0) << err();
          v.erase(row);
          break;
        default: {
          const std::optional<Box> box = pick(8) == 0 ? std::nullopt : any_box();
          ASSERT_EQ(update(layer, state, row, box), 0) << err();
          v[row] = box;
        }
      }
      stream_.reset();
      ASSERT_EQ(db_commit(s()), 0);
    };
    views[81] = views[0];
    const std::string base = stored(0);
    for (int i = 0; i < 40; ++i) ASSERT_NO_FATAL_FAILURE(edit(81));
    const std::string parent = stored(81);
    views[82] = views[81];
    for (int i = 0; i < 40; ++i) ASSERT_NO_FATAL_FAILURE(edit(82));
    // What the parents' rows are stored as stays.
    EXPECT_EQ(stored(0), base);
    EXPECT_EQ(stored(81), parent);
    for (int i = 0; i < 25; ++i) {
      const double x = pick(90), y = pick(90);
      const TQ_ENVELOPE box{x, y, x + 3 + pick(20), y + 3 + pick(20)};
      SCOPED_TRACE(std::to_string(box.minx) + "," + std::to_string(box.miny) + " " +
                   std::to_string(box.maxx) + "," + std::to_string(box.maxy));
      for (const int32_t state : {0, 81, 82}) {
        SCOPED_TRACE(state);
        std::set<int32_t> expected;
        for (const auto& [id, shape] : views[state])
          if (shape && shape->meets(box)) expected.insert(id);
        Window w(layer.info, box, SM_ENVP);
        std::set<int32_t> searched, tested;
        ASSERT_EQ(search_in(state, w, true, searched), 0) << last_;
        ASSERT_EQ(search_in(state, w, false, tested), 0) << last_;
        EXPECT_EQ(searched, expected);
        EXPECT_EQ(tested, expected);
      }
    }
  }

  // The windows of a state difference find the rows the kind yields for the pair in the model,
  // through the kind's text with the window inside each side it reads.
  void difference_windows(Layer& layer) {
    std::mt19937 random(41);
    const auto pick = [&](int32_t n) {
      return std::uniform_int_distribution<int32_t>(0, n - 1)(random);
    };
    ASSERT_NO_FATAL_FAILURE(seeded_states(layer, random, 30));
    // (kind, source, difference): the parent against its child and the child against its
    // parent, the base against the child; the live adds rows and no rows. (Kind 7 needs states
    // off one line of descent.)
    // The child holds every row its parent holds, so kind 8 of the child against its parent
    // (a row the parent has deleted) and kind 10 yield none.
    const struct {
      int32_t kind, source, difference;
      bool some;
    } pairs[] = {{4, 81, 82, true}, {5, 81, 82, true},  {4, 0, 82, true},  {5, 0, 82, true},
                 {6, 82, 81, true}, {8, 82, 81, false}, {9, 82, 81, true}, {11, 82, 0, true},
                 {11, 81, 0, true}, {10, 82, 0, false}};
    for (int i = 0; i < 12; ++i) {
      const double x = pick(80), y = pick(80);
      const TQ_ENVELOPE box = i == 0 ? TQ_ENVELOPE{-10, -10, 200, 200}
                                     : TQ_ENVELOPE{x, y, x + 5 + pick(30), y + 5 + pick(30)};
      SCOPED_TRACE(std::to_string(box.minx) + "," + std::to_string(box.miny) + " " +
                   std::to_string(box.maxx) + "," + std::to_string(box.maxy));
      for (const auto& p : pairs) {
        SCOPED_TRACE("kind " + std::to_string(p.kind) + " source " + std::to_string(p.source) +
                     " difference " + std::to_string(p.difference));
        const auto rows = model_.expected(p.kind, p.source, p.difference);
        ASSERT_TRUE(rows || p.kind == 10);
        const std::set<int32_t> expected = rows ? meeting(*rows, box) : std::set<int32_t>{};
        if (i == 0) {
          EXPECT_EQ(!expected.empty(), p.some);  // the edits reach the kind
        }
        Window w(layer.info, box, SM_ENVP);
        std::set<int32_t> searched;
        ASSERT_EQ(search_with(spec_of(p.kind, p.source, p.difference), w, true, searched), 0)
            << last_;
        EXPECT_EQ(searched, expected);
        // The query without the window, each row tested, reads the same rows.
        std::set<int32_t> tested;
        ASSERT_EQ(search_with(spec_of(p.kind, p.source, p.difference), w, false, tested), 0)
            << last_;
        EXPECT_EQ(tested, expected);
      }
    }
  }
  // A log file of the table's row ids or of the layer's ids restricts a state's windows to its
  // rows, joined on the row-id column inside each side of the state view and of a difference.
  void log_windows(Layer& layer, bool layer_ids) {
    std::mt19937 random(42);
    const auto pick = [&](int32_t n) {
      return std::uniform_int_distribution<int32_t>(0, n - 1)(random);
    };
    ASSERT_NO_FATAL_FAILURE(seeded_states(layer, random, 30));
    std::set<int32_t> logged;
    for (int32_t id = 1; id < next_row_; ++id)
      if (pick(3) == 0) logged.insert(id);
    const std::vector<int32_t> ids(logged.begin(), logged.end());
    ASSERT_NO_FATAL_FAILURE(start_logs());
    const struct {
      const char* name;
      uint32_t flags;
    } logs[] = {{"SDOVLG_ROWS", TQ_LOG_TABLE_ROWIDS}, {"SDOVLG_FIDS", TQ_LOG_LAYER_FIDS}};
    for (const auto& l : logs) {
      if (l.flags == TQ_LOG_LAYER_FIDS && !layer_ids) continue;
      SCOPED_TRACE(l.name);
      TQ_LOGINFO log{}, stored{};
      ASSERT_NO_FATAL_FAILURE(write_log_file(l.name, l.flags, layer, reg_, ids, log, stored));
      const struct {
        int32_t kind, source, difference;
      } queries[] = {{2, 0, 0}, {2, 81, 0}, {2, 82, 0}, {3, 82, 0}, {4, 81, 82}};
      for (int i = 0; i < 6; ++i) {
        const double x = pick(80), y = pick(80);
        const TQ_ENVELOPE box = i == 0 ? TQ_ENVELOPE{-10, -10, 200, 200}
                                       : TQ_ENVELOPE{x, y, x + 5 + pick(30), y + 5 + pick(30)};
        for (const auto& q : queries) {
          SCOPED_TRACE("kind " + std::to_string(q.kind) + " source " + std::to_string(q.source) +
                       " box " + std::to_string(i));
          const auto rows = model_.expected(q.kind, q.source, q.difference);
          ASSERT_TRUE(rows);
          std::set<int32_t> expected;
          for (int32_t id : meeting(*rows, box))
            if (logged.count(id) != 0) expected.insert(id);
          if (i == 0) {
            EXPECT_FALSE(expected.empty());
            EXPECT_NE(expected, meeting(*rows, box));  // the log leaves rows out
          }
          DB_MV_QUERY_SPEC* spec = spec_of(q.kind, q.source, q.difference);
          spec->logfile = &log;
          Window w(layer.info, box, SM_ENVP);
          std::set<int32_t> searched;
          ASSERT_EQ(search_with(spec, w, true, searched), 0) << last_;
          EXPECT_EQ(searched, expected);
        }
      }
    }
    DB_log_end(s());
  }

  // A window search of the layer's table, read as it is, joined with another table read in a
  // state: the other table's state view decides which of the layer's rows are kept (its row
  // 2 is deleted in state 81), the layer's own windows which shapes.
  void other_table_in_a_state(Layer& layer) {
    ASSERT_NO_FATAL_FAILURE(
        make_versioned(layer, {{1, Box{1, 1, 2, 2}}, {2, Box{3, 3, 4, 4}}, {3, Box{5, 5, 6, 6}}}));
    const int32_t r = reg_.registration_id + 500;
    const std::string other = owner_ + ".SDOVOTH";
    const std::string a = owner_ + ".A" + std::to_string(r), d = owner_ + ".D" + std::to_string(r);
    for (const std::string& t : {other, a, d}) {
      db_sda_execute_immediate(s(), ("DROP TABLE " + t).c_str(), 0, DB_EXEC_DDL);
      db_clear_xerr(s());
    }
    for (const std::string& sql :
         {"CREATE TABLE " + other + " (vid NUMBER(9))",
          "CREATE TABLE " + a + " (vid NUMBER(9), vek_state_id NUMBER(38))",
          "CREATE TABLE " + d +
              " (vek_state_id NUMBER(38), vek_deletes_row_id NUMBER(38), deleted_at NUMBER(38))"})
      ASSERT_EQ(db_sda_execute_immediate(s(), sql.c_str(), 0, DB_EXEC_DDL), 0) << err();
    for (const std::string& sql :
         {"INSERT INTO " + other + " VALUES (1)", "INSERT INTO " + other + " VALUES (2)",
          "INSERT INTO " + other + " VALUES (3)", "INSERT INTO " + d + " VALUES (0, 2, 81)"})
      ASSERT_EQ(db_sda_execute_immediate(s(), sql.c_str(), 0, DB_EXEC_COMMIT), 0) << err();
    char vid[] = "VID";
    char* columns[] = {vid};
    DB_MV_TABLE_ENTRY entries[2]{};
    vek::db::store(entries[0].table_name, sizeof entries[0].table_name,
                   (owner_ + "." + reg_.table_name).c_str());
    vek::db::store(entries[0].rowid_column, sizeof entries[0].rowid_column, "ID");
    vek::db::store(entries[1].table_name, sizeof entries[1].table_name, other.c_str());
    entries[1].registration_id = r;
    vek::db::store(entries[1].rowid_column, sizeof entries[1].rowid_column, "VID");
    entries[1].columns = columns;
    entries[1].column_count = 1;
    vek::db::store(entries[1].alias, sizeof entries[1].alias, "MVO");
    for (const int32_t state : {0, 81}) {
      SCOPED_TRACE(state);
      char* lineage = nullptr;
      ASSERT_EQ(DB_state_lineage_string(s(), state, 0, &lineage), 0) << err();
      DB_MV_QUERY_SPEC spec{};
      spec.kind = 2;
      spec.source_state_id = state;
      spec.source_lineage = lineage;
      spec.entries = entries;
      spec.entry_count = 2;
      const std::set<int32_t> all =
          state == 0 ? std::set<int32_t>{1, 2, 3} : std::set<int32_t>{1, 3};
      for (const auto& [box, expected] :
           {std::pair{TQ_ENVELOPE{0, 0, 10, 10}, all},
            std::pair{TQ_ENVELOPE{2.5, 2.5, 10, 10},
                      state == 0 ? std::set<int32_t>{2, 3} : std::set<int32_t>{3}}}) {
        Window w(layer.info, box, SM_ENVP);
        for (const bool constrained : {true, false}) {
          std::set<int32_t> found;
          EXPECT_EQ(
              search(reg_.table_name, w, constrained, found, &spec, nullptr, {other}, "ID = VID"),
              0)
              << search_error_;
          EXPECT_EQ(found, expected) << (constrained ? "window" : "tested");
        }
      }
      std::free(lineage);
    }
    db_sda_execute_immediate(s(), ("DROP TABLE " + other).c_str(), 0, DB_EXEC_DDL);
    db_clear_xerr(s());
  }

  TQ_REGINFO reg_{};
  std::string adds_, deletes_, last_;
  VersionModel model_{"B", "A", "D"};
  std::vector<std::optional<Box>> boxes_;
  int32_t next_row_ = 1000;
  char c_id_[3] = "ID", c_shape_[6] = "SHAPE", c_cad_[17] = "TQ_ANNO_CAD_DATA",
       c_text_[13] = "TQ_ANNO_TEXT";
  char* view_columns_[4] = {c_id_, c_shape_, c_cad_, c_text_};
  int16_t view_count_ = 2;  // 4 with the annotation columns
  bool anno_ = false;
  std::vector<std::unique_ptr<DB_MV_TABLE_ENTRY>> entries_;
  std::vector<std::unique_ptr<DB_MV_QUERY_SPEC>> specs_;
  std::vector<char*> lineages_;
};
VEK_DATABASE_SUITE(SdoVersion);

// Own versions change in place, others are replaced by a version of the state and a deletes
// row; an object the caller leaves goes into the new version as it was.
TEST_F(SdoVersion, ObjectRowsFollowTheVersionedEditRules) {
  Layer layer(kLayer + 1, kSdoColumn | kAllShapes, owner_, "SDOVED", -2.0);
  const Box a{1.5, 1.5, 3.5, 3.5}, b{11.5, 11.5, 13.5, 13.5}, c{21.5, 21.5, 23.5, 23.5};
  ASSERT_NO_FATAL_FAILURE(make_versioned(layer, {{1, a}, {2, b}, {3, std::nullopt}}));
  const TQ_ENVELOPE near_a{1, 1, 4, 4}, near_b{11, 11, 14, 14}, near_c{21, 21, 24, 24};
  // An inherited row: a new version of state 81 and a deletes row.
  ASSERT_EQ(update(layer, 81, 1, c), 0) << err();
  ASSERT_EQ(db_commit(s()), 0);
  EXPECT_EQ(adds(), "1:81:2003");
  EXPECT_EQ(deletes(), "1:0:81");
  EXPECT_EQ(found(layer, 81, near_c), (std::set<int32_t>{1}));
  EXPECT_EQ(found(layer, 0, near_a), (std::set<int32_t>{1}));
  EXPECT_TRUE(found(layer, 81, near_a).empty());
  // The state's own version changes in place: no second version, no second deletes row.
  ASSERT_EQ(update(layer, 81, 1, b), 0) << err();
  ASSERT_EQ(db_commit(s()), 0);
  EXPECT_EQ(adds(), "1:81:2003");
  EXPECT_EQ(deletes(), "1:0:81");
  EXPECT_EQ(found(layer, 81, near_b), (std::set<int32_t>{1, 2}));
  EXPECT_TRUE(found(layer, 81, near_c).empty());
  // NULL replaces a shape, a point a NULL one; another column keeps the object it leaves.
  ASSERT_EQ(update(layer, 81, 2, std::nullopt), 0) << err();
  ASSERT_EQ(update(layer, 81, 3, Box{31.5, 31.5, 31.5, 31.5}), 0) << err();
  ASSERT_EQ(update_kind(82, 1, 7), 0) << err();
  ASSERT_EQ(db_commit(s()), 0);
  EXPECT_EQ(adds(), "1:81:2003;1:82:2003;2:81:-;3:81:2001");
  EXPECT_EQ(deletes(), "1:0:81;1:81:82;2:0:81;3:0:81");
  EXPECT_EQ(one("SELECT kind FROM " + schema_ + "." + adds_ + " WHERE vek_state_id = 82"), "7");
  EXPECT_EQ(found(layer, 82, near_b), (std::set<int32_t>{1}));
  EXPECT_EQ(found(layer, 82, TQ_ENVELOPE{31, 31, 32, 32}), (std::set<int32_t>{3}));
  EXPECT_EQ(found(layer, 0, near_b), (std::set<int32_t>{2}));
  // Inserted in a state, deleted there: gone without a deletes row; an inherited row deleted
  // in the child stays for its parent.
  ASSERT_EQ(insert_in(layer, 82, 10, a), 0) << err();
  ASSERT_EQ(db_commit(s()), 0);
  EXPECT_EQ(found(layer, 82, near_a), (std::set<int32_t>{10}));
  EXPECT_TRUE(found(layer, 81, near_a).empty());
  ASSERT_EQ(erase(82, "ID IN (3, 10)"), 0) << err();
  ASSERT_EQ(db_commit(s()), 0);
  EXPECT_EQ(adds(), "1:81:2003;1:82:2003;2:81:-;3:81:2001");
  EXPECT_EQ(deletes(), "1:0:81;1:81:82;2:0:81;3:0:81;3:81:82");
  EXPECT_TRUE(found(layer, 82, near_a).empty());
  EXPECT_TRUE(found(layer, 82, TQ_ENVELOPE{31, 31, 32, 32}).empty());
  EXPECT_EQ(found(layer, 81, TQ_ENVELOPE{31, 31, 32, 32}), (std::set<int32_t>{3}));
}

// Seeded edits in state 81, then in its child 82, through the versioned insert, update and
// delete; every state's windows find what the model of its rows says, and what testing every
// row the state sees finds.
TEST_F(SdoVersion, EditsInAStateAndItsChildAreSeenByTheirWindowsOnly) {
  Layer layer(kLayer, kSdoColumn | kAllShapes, owner_, "SDOVER", -2.0);
  ASSERT_NO_FATAL_FAILURE(seeded_windows(layer));
}

// The windows of a state difference find the rows the kind yields for the pair in the model,
// through the kind's text with the window inside each side it reads.
TEST_F(SdoVersion, StateDifferenceWindowsFindTheModelsChangedRows) {
  Layer layer(kLayer + 3, kSdoColumn | kAllShapes, owner_, "SDOVDF", -2.0);
  ASSERT_NO_FATAL_FAILURE(difference_windows(layer));
}

// A log file of the table's row ids or of the layer's ids restricts a state's windows to its
// rows, joined on the row-id column inside each side of the state view and of a difference.
TEST_F(SdoVersion, LogFileWindowsInAStateFindOnlyTheLoggedRows) {
  Layer layer(kLayer + 4, kSdoColumn | kAllShapes, owner_, "SDOVLG", -2.0);
  ASSERT_NO_FATAL_FAILURE(log_windows(layer, true));
}

// A query that joins the layer's table with another table read in a state keeps the rows the
// other table's state holds.
TEST_F(SdoVersion, AnotherTableReadInAStateKeepsItsRows) {
  Layer layer(kLayer + 8, kSdoColumn | kAllShapes, owner_, "SDOVOT", -2.0);
  ASSERT_NO_FATAL_FAILURE(other_table_in_a_state(layer));
}

// An annotated column layer edited in a child state: a new object writes the annotation and
// CAD of its shape beside it in the new version (or in the state's own version), an edit of
// another column carries them over, and each state reads its own features back byte for
// byte.
TEST_F(SdoVersion, AnnotationAndCadBesideAnObjectFollowItsVersions) {
  Layer layer(kLayer + 5, kSdoColumn | kAllShapes | 0x200000 | 0x400000, owner_, "SDOVAN", -2.0);
  anno_ = true;
  ASSERT_NO_FATAL_FAILURE(make_versioned(layer, {}));
  const std::vector<AnnoCase> cases = anno_cases();
  const std::vector<Bytes> written = write_annotated(layer, cases);
  view_count_ = 4;
  std::vector<std::unique_ptr<Feature>> shapes;
  std::vector<Bytes> bytes;
  for (std::size_t i = 0; i + 1 < cases.size(); ++i) {
    shapes.push_back(std::make_unique<Feature>());
    FEATURE_STRUCT* shape = nullptr;
    ASSERT_EQ(SgShapeCreate(layer.info.coordref, &shape), 0);
    ASSERT_EQ(cases[i].build(shape), 0);
    bytes.push_back(annotated(shape, layer.info.layer_flags, cases[i], shapes.back()->f));
    SgShapeFree(shape);
  }
  // Row 1 (a label) gets the point with both as a new version, then the label back in place;
  // row 2 (CAD bytes) an area with neither; row 3 another column only; row 10 is new.
  ASSERT_EQ(update_feature(81, 1, &shapes[2]->f), 0) << err();
  ASSERT_EQ(db_commit(s()), 0);
  EXPECT_EQ(rows("SELECT id, tq_anno_text, length(tq_anno_cad_data) > 8 FROM " + schema_ + "." +
                 adds_ + " ORDER BY id"),
            "1|P|t;");
  ASSERT_EQ(update_feature(81, 1, &shapes[0]->f), 0) << err();
  ASSERT_EQ(update_feature(81, 2, &shapes[3]->f), 0) << err();
  ASSERT_EQ(update_kind(81, 3, 7), 0) << err();
  ASSERT_EQ(insert_feature_in(81, 10, &shapes[2]->f), 0) << err();
  ASSERT_EQ(db_commit(s()), 0);
  EXPECT_EQ(rows("SELECT id, vek_state_id, tq_anno_text, tq_anno_cad_data IS NULL FROM " + schema_ +
                 "." + adds_ + " ORDER BY id"),
            "1|81|Main Street|f;2|81|-|t;3|81|P|f;10|81|P|f;");
  const struct {
    int32_t state;
    std::vector<std::pair<int32_t, const Bytes*>> rows;  // id and bytes (empty: NULL)
    std::vector<std::string> texts;
  } views[] = {
      {0,
       {{1, &written[0]}, {2, &written[1]}, {3, &written[2]}, {4, &written[3]}, {5, nullptr}},
       {"Main Street", "", "P", "", ""}},
      {81,
       {{1, &bytes[0]},
        {2, &bytes[3]},
        {3, &written[2]},
        {4, &written[3]},
        {5, nullptr},
        {10, &bytes[2]}},
       {"Main Street", "", "P", "", "", "P"}},
  };
  // Read back by a plain fetch and by a window around every shape (which passes the row
  // without one over).
  Window all(layer.info, TQ_ENVELOPE{-1, -1, 60, 60}, SM_ENVP);
  for (const auto& v : views) {
    for (Window* w : {static_cast<Window*>(nullptr), &all}) {
      SCOPED_TRACE(testing::Message() << "state " << v.state << (w != nullptr ? ", window" : ""));
      const std::vector<AnnoFetched> back =
          fetch_annotated(layer.info.table_name, w, nullptr, spec(v.state));
      std::size_t k = 0;
      for (std::size_t i = 0; i < v.rows.size(); ++i) {
        if (w != nullptr && v.rows[i].second == nullptr) continue;
        SCOPED_TRACE(v.rows[i].first);
        ASSERT_LT(k, back.size());
        EXPECT_EQ(back[k].id, v.rows[i].first);
        if (v.rows[i].second == nullptr) {
          EXPECT_EQ(back[k].indicator, TQS_INDICATOR_NULL);
        } else {
          EXPECT_EQ(back[k].bytes, *v.rows[i].second);
          EXPECT_EQ(back[k].text, v.texts[i]);
        }
        ++k;
      }
      EXPECT_EQ(k, back.size());
    }
  }
}

}  // namespace
}  // namespace vek::test::sdo

namespace vek::test::sdo {
namespace {

// Versioning switched on for a table with an SDO_GEOMETRY column layer: the adds table gets the
// column's metadata row and spatial index, so that a window search in a state reads both sides.
TEST_F(SdoVersion, SwitchedOnTheAddsTableIsSearchedThroughItsOwnSpatialIndex) {
  constexpr int32_t kReg = 10472;
  Layer layer(kLayer + 2, kSdoColumn | kAllShapes, "VEK", "SDOMVS", -2.0);
  owner_ = "VEK";
  for (const char* t : {"A10472", "D10472", "SDOMVS"})
    vek::test::exec(s(), std::string("DROP TABLE ") + t, DB_EXEC_DDL);
  ASSERT_EQ(vek::test::exec(s(),
                            "CREATE TABLE SDOMVS (id INTEGER NOT NULL, shape "
                            "MDSYS.SDO_GEOMETRY)",
                            DB_EXEC_DDL, 1),
            0);
  layer.register_row();
  super(
      "DELETE FROM mdsys.sdo_geom_metadata_table WHERE sdo_owner = 'VEK' AND sdo_table_name "
      "IN ('SDOMVS', 'A10472')");
  DB_SDO_GEOM_METADATA metadata{};
  vek::db::store(metadata.owner, sizeof metadata.owner, "VEK");
  vek::db::store(metadata.table_name, sizeof metadata.table_name, "SDOMVS");
  vek::db::store(metadata.column_name, sizeof metadata.column_name, "SHAPE");
  metadata.dim_count = 2;
  metadata.dims[0] = {"X", -1000, 3000, 0.0005};
  metadata.dims[1] = {"Y", -1000, 3000, 0.0005};
  ASSERT_EQ(db_get_dbms_release(s()), 0);
  ASSERT_EQ(db_sqltype_insert_sdo_geom_metadata(s(), &metadata, s()->release_index), 0);
  ASSERT_EQ(DB_sqltype_create_index(s(), &layer.info), 0) << err();
  TQ_REGINFO reg{};
  reg.registration_id = kReg;
  vek::db::store(reg.owner, sizeof reg.owner, "VEK");
  vek::db::store(reg.table_name, sizeof reg.table_name, "SDOMVS");
  vek::db::store(reg.rowid_column, sizeof reg.rowid_column, "ID");
  reg.object_flags = TQ_REG_LAYER_TABLE | TQ_REG_ROWID_COLUMN;
  reg.minimum_id = 1;
  DB_sp_registry_def_delete(s(), kReg);
  ASSERT_EQ(DB_sp_registry_def_insert(s(), &reg), 0) << err();
  vek::test::HostCalls::registration = reg;
  const Box a{1.5, 1.5, 3.5, 3.5}, c{21.5, 21.5, 23.5, 23.5};
  ASSERT_EQ(start_insert("SDOMVS", 1, 0), 0) << err();
  for (int32_t id : {1, 2}) {
    Feature f;
    ASSERT_NO_FATAL_FAILURE(shape(layer, id == 1 ? a : c, f));
    ASSERT_EQ(insert(id, &f.f, 0), 0) << err();
  }
  stream_.reset();
  ASSERT_EQ(db_commit(s()), 0);
  unsetenv("VEKEQUIVS");
  ASSERT_EQ(DB_registered_table_multiversion(s(), &reg, 1), 0) << err();
  EXPECT_EQ(rows("SELECT sdo_table_name, sdo_column_name FROM mdsys.sdo_geom_metadata_table "
                 "WHERE sdo_owner = 'VEK' AND sdo_table_name = 'A10472'"),
            "A10472|SHAPE;");
  EXPECT_EQ(rows("SELECT column_name FROM vek_oci8.sdo_indexed_columns WHERE table_oid = "
                 "'vek.a10472'::regclass"),
            "shape;");
  reg_ = reg;
  reg_.object_flags |= TQ_REG_MULTIVERSION;
  vek::test::HostCalls::registration = reg_;
  adds_ = "A10472";
  deletes_ = "D10472";
  ASSERT_EQ(update(layer, 81, 1, c), 0) << err();
  ASSERT_EQ(db_commit(s()), 0);
  EXPECT_EQ(found(layer, 81, TQ_ENVELOPE{21, 21, 24, 24}), (std::set<int32_t>{1, 2}));
  EXPECT_TRUE(found(layer, 81, TQ_ENVELOPE{1, 1, 4, 4}).empty());
  EXPECT_EQ(found(layer, 0, TQ_ENVELOPE{1, 1, 4, 4}), (std::set<int32_t>{1}));
  ASSERT_EQ(DB_registered_table_multiversion(s(), &reg_, 0), 0) << err();
  ASSERT_EQ(db_commit(s()), 0);
  EXPECT_EQ(rows("SELECT count(*) FROM mdsys.sdo_geom_metadata_table WHERE sdo_owner = 'VEK' "
                 "AND sdo_table_name = 'A10472'"),
            "0;");
}

}  // namespace
}  // namespace vek::test::sdo

namespace vek::test::sdo {
namespace {

constexpr int32_t kSdoObject = 0x4000000;

// A feature-table layer (the objects in F<n>.POINTS, SHAPE holding the feature id) of a table
// owned by the session's user, made multiversioned by hand; the business rows are written with
// the base state.
class SdoFeatureVersion : public SdoVersion {
 protected:
  void exec_ignored(const std::string& sql) {
    db_sda_execute_immediate(s(), sql.c_str(), 0, DB_EXEC_DDL);
    db_clear_xerr(s());
  }
  void make(Layer& layer) override {
    owner_ = "VEK";
    schema_ = "vek";
    const std::string t = layer.info.table_name;
    const std::string f = "F" + std::to_string(layer.info.layer_id);
    const std::string r = std::to_string(layer.info.layer_id + 1000);
    for (const std::string& name : {t, f, "A" + r, "D" + r}) exec_ignored("DROP TABLE VEK." + name);
    ASSERT_EQ(db_get_dbms_release(s()), 0);
    ASSERT_EQ(
        db_sqltype_delete_sdo_geom_metadata(s(), "VEK", f.c_str(), "POINTS", s()->release_index),
        0);
    const std::string create =
        "CREATE TABLE VEK." + t + " (id NUMBER(9), kind NUMBER(9), shape INTEGER)";
    ASSERT_EQ(db_sda_execute_immediate(s(), create.c_str(), 0, DB_EXEC_DDL), 0) << err();
    layer.register_row();
    TQ_REGINFO reg{};
    reg.registration_id = layer.info.layer_id + 1000;
    reg.object_flags = TQ_REG_LAYER_TABLE;
    vek::db::store(reg.owner, sizeof reg.owner, "VEK");
    vek::db::store(reg.table_name, sizeof reg.table_name, t.c_str());
    vek::db::store(reg.rowid_column, sizeof reg.rowid_column, "ID");
    vek::test::HostCalls::registration = reg;
    ASSERT_EQ(DB_layer_create_tables(s(), layer.info.layer_id, t.c_str(), 0, 0, 0, ""), 0) << err();
    ASSERT_EQ(db_commit(s()), 0);
  }
  void make_versioned(Layer& layer, const View& base) override {
    ASSERT_NO_FATAL_FAILURE(make(layer));
    reg_ = vek::test::HostCalls::registration;
    reg_.object_flags |= TQ_REG_MULTIVERSION;
    vek::test::HostCalls::registration = reg_;
    const std::string r = std::to_string(reg_.registration_id);
    adds_ = "A" + r;
    deletes_ = "D" + r;
    for (const std::string& sql :
         {"CREATE TABLE VEK." + adds_ +
              " (id NUMBER(9), kind NUMBER(9), shape INTEGER, vek_state_id NUMBER(38))",
          "CREATE TABLE VEK." + deletes_ +
              " (vek_state_id NUMBER(38), vek_deletes_row_id NUMBER(38), deleted_at NUMBER(38))"})
      ASSERT_EQ(db_sda_execute_immediate(s(), sql.c_str(), 0, DB_EXEC_DDL), 0) << err();
    ASSERT_NO_FATAL_FAILURE(insert_base(layer, base));
  }
  // The F<n> rows of the features the versions of state and of its ancestors carry.
  std::string stored(int32_t state) override {
    const std::string f = "vek.f" + std::to_string(reg_.registration_id - 1000);
    std::string fids = "SELECT shape FROM vek." + std::string(reg_.table_name);
    if (state != 0)
      fids += " UNION SELECT shape FROM vek." + adds_ + " WHERE vek_state_id IN " +
              (state == 81 ? "(81)" : "(81, 82)");
    return rows(
        "SELECT fid, eminx || ',' || eminy || ',' || emaxx || ',' || emaxy, "
        "array_to_string((points).sdo_ordinates, ',') FROM " +
        f + " WHERE fid IN (" + fids + ") ORDER BY fid");
  }
  // Every F<n> row as "fid:envelope:ordinates;".
  std::string features(const Layer& layer) {
    return rows(
        "SELECT fid, eminx || ',' || eminy || ',' || emaxx || ',' || emaxy, "
        "array_to_string((points).sdo_ordinates, ',') FROM vek.f" +
        std::to_string(layer.info.layer_id) + " ORDER BY fid");
  }
  // Each version's "id:state:fid;" (fid "-" for none) of the adds table.
  std::string versions() {
    return rows("SELECT id, vek_state_id, coalesce(shape::text, '-') FROM vek." + adds_ +
                " ORDER BY id, vek_state_id");
  }
  // The feature ids a query of SHAPE alone delivers under the window in state.
  std::set<int32_t> shapes_in(int32_t state, const TQ_ENVELOPE& box, const Layer& layer) {
    Window w(layer.info, box, SM_ENVP);
    return shapes(reg_.table_name, w, spec(state));
  }
};
VEK_DATABASE_SUITE(SdoFeatureVersion);

// A replaced row gets a new feature of the state; the parent's feature stays as it was. The
// state's own version rewrites its feature in place unless a child's version shares it; a
// NULL shape or a delete of an unshared feature removes its F<n> row.
TEST_F(SdoFeatureVersion, FeaturesOfAStateLeaveTheParentsRowsAsTheyWere) {
  Layer layer(kLayer + 3, kSdoObject | kAllShapes, "VEK", "SDOFVED", -2.0);
  const Box a{1.5, 1.5, 3.5, 3.5}, b{11.5, 11.5, 13.5, 13.5}, c{21.5, 21.5, 23.5, 23.5};
  g_next_id = 1;
  ASSERT_NO_FATAL_FAILURE(make_versioned(layer, {{1, a}, {2, b}, {3, std::nullopt}}));
  const TQ_ENVELOPE near_a{1, 1, 4, 4}, near_b{11, 11, 14, 14}, near_c{21, 21, 24, 24};
  const std::string base = features(layer);
  ASSERT_EQ(base,
            "1|1.5,1.5,3.5,3.5|1.5,1.5,1.5,3.5,3.5,3.5,3.5,1.5,1.5,1.5;"
            "2|11.5,11.5,13.5,13.5|11.5,11.5,11.5,13.5,13.5,13.5,13.5,11.5,11.5,11.5;");
  // An inherited row: a version of state 81 with a new feature 3.
  ASSERT_EQ(update(layer, 81, 1, c), 0) << err();
  ASSERT_EQ(db_commit(s()), 0);
  EXPECT_EQ(versions(), "1|81|3;");
  EXPECT_EQ(deletes(), "1:0:81");
  EXPECT_EQ(features(layer).substr(0, base.size()), base);
  EXPECT_EQ(found(layer, 81, near_c), (std::set<int32_t>{1}));
  EXPECT_TRUE(found(layer, 81, near_a).empty());
  EXPECT_EQ(found(layer, 0, near_a), (std::set<int32_t>{1}));
  EXPECT_TRUE(found(layer, 0, near_c).empty());
  EXPECT_EQ(shapes_in(81, near_c, layer), (std::set<int32_t>{3}));
  EXPECT_TRUE(shapes_in(0, near_c, layer).empty());
  EXPECT_EQ(shapes_in(0, near_a, layer), (std::set<int32_t>{1}));
  // The state's own version, not shared: feature 3 is rewritten in place.
  ASSERT_EQ(update(layer, 81, 1, b), 0) << err();
  ASSERT_EQ(db_commit(s()), 0);
  EXPECT_EQ(versions(), "1|81|3;");
  EXPECT_EQ(one("SELECT eminx FROM vek.f" + std::to_string(layer.info.layer_id) + " WHERE fid = 3"),
            "11.5");
  EXPECT_EQ(found(layer, 81, near_b), (std::set<int32_t>{1, 2}));
  EXPECT_TRUE(found(layer, 81, near_c).empty());
  // A child's version of another column shares feature 3; a shape change in 81 then makes a
  // new feature, and 82 still sees the shared one.
  ASSERT_EQ(update_kind(82, 1, 7), 0) << err();
  ASSERT_EQ(update(layer, 81, 1, c), 0) << err();
  ASSERT_EQ(db_commit(s()), 0);
  EXPECT_EQ(versions(), "1|81|4;1|82|3;");
  EXPECT_EQ(found(layer, 82, near_b), (std::set<int32_t>{1, 2}));
  EXPECT_EQ(found(layer, 81, near_c), (std::set<int32_t>{1}));
  // NULL on an unshared own feature removes its row, and so does the delete of the child's
  // version, the last one using feature 3; 82 no longer sees the row, 81 sees it without shape.
  ASSERT_EQ(update(layer, 81, 1, std::nullopt), 0) << err();
  ASSERT_EQ(erase(82, "ID = 1"), 0) << err();
  ASSERT_EQ(db_commit(s()), 0);
  EXPECT_EQ(versions(), "1|81|-;");
  EXPECT_EQ(rows("SELECT fid FROM vek.f" + std::to_string(layer.info.layer_id) + " ORDER BY fid"),
            "1;2;");
  EXPECT_EQ(deletes(), "1:0:81;1:81:82");
  EXPECT_EQ(found(layer, 82, near_b), (std::set<int32_t>{2}));
  // A row inserted in 82 and deleted there leaves no feature; the base's rows never changed.
  ASSERT_EQ(insert_in(layer, 82, 10, a), 0) << err();
  ASSERT_EQ(db_commit(s()), 0);
  EXPECT_EQ(found(layer, 82, near_a), (std::set<int32_t>{10}));
  EXPECT_TRUE(found(layer, 81, near_a).empty());
  ASSERT_EQ(erase(82, "ID = 10"), 0) << err();
  ASSERT_EQ(db_commit(s()), 0);
  EXPECT_TRUE(found(layer, 82, near_a).empty());
  EXPECT_EQ(features(layer), base);
}

// An annotation layer in a state: the labels of F<n> come with the state's rows, and the
// query's where text holds for them as one condition.
TEST_F(SdoFeatureVersion, LabelsAndTheWhereTextHoldInAState) {
  Layer layer(kLayer + 5, kSdoObject | kAllShapes | 0x200000, "VEK", "SDOFVLAB", -2.0);
  g_next_id = 1;
  ASSERT_NO_FATAL_FAILURE(make_versioned(layer, {{1, Box{1.5, 1.5, 3.5, 3.5}}}));
  // Rows 2 and 3 labelled in state 81, row 1's label given there too.
  stream_ = vek::test::make_stream(s(), owner_.c_str());
  char id[] = "ID";
  char shape_name[] = "SHAPE";
  char* names[2] = {id, shape_name};
  const std::string qualified = owner_ + "." + reg_.table_name;
  ASSERT_EQ(
      DB_stream_init_insert_table(stream_.get(), qualified.c_str(), &reg_, 81, 2, names, nullptr),
      0)
      << err();
  TQ_COLUMN_DEF defs[2] = {};
  defs[0].column_type = TQ_INTEGER;
  defs[0].size = 4;
  defs[1].column_type = TQ_SHAPE;
  ASSERT_EQ(DB_stream_init_array_insert(stream_.get(), 2, defs, 0), 0) << err();
  const auto labelled = [&](double x, const char* text, Feature& f) {
    FEATURE_STRUCT* shape = nullptr;
    ASSERT_EQ(SgShapeCreate(layer.info.coordref, &shape), 0);
    ASSERT_EQ(point(shape, x, 2), 0);
    annotated(shape, layer.info.layer_flags, AnnoCase{text, {}, text, {}}, f.f);
    SgShapeFree(shape);
  };
  Feature second, third, first;
  ASSERT_NO_FATAL_FAILURE(labelled(5, "Mill Lane", second));
  ASSERT_NO_FATAL_FAILURE(labelled(6, "Ford", third));
  ASSERT_NO_FATAL_FAILURE(labelled(2.5, "Old Quay", first));
  ASSERT_EQ(insert(2, &second.f, 0), 0) << err();
  ASSERT_EQ(insert(3, &third.f, 0), 0) << err();
  stream_.reset();
  TQ_COLUMN_DEF def{};
  vek::db::store(def.column_name, sizeof def.column_name, "SHAPE");
  def.column_type = TQ_SHAPE;
  stream_ = vek::test::make_stream(s(), owner_.c_str());
  ASSERT_EQ(DB_stream_set_row_state_init(stream_.get(), &reg_, 1, &def, 1), 0) << err();
  int16_t ind[1] = {2};
  void* values[1] = {&first.f};
  ASSERT_EQ(DB_stream_execute_update_state(stream_.get(), &reg_, spec(81), ind, values, 0), 0)
      << err();
  stream_.reset();
  ASSERT_EQ(db_commit(s()), 0);
  // Row id -> label of what the window finds in state under where.
  const auto labels = [&](int32_t state, const std::string& where) {
    Window w(layer.info, TQ_ENVELOPE{0, 0, 10, 10}, SM_ENVP);
    std::map<int32_t, std::string> out;
    for (const AnnoFetched& f : fetch_annotated(reg_.table_name, &w, nullptr, spec(state), where))
      out[f.id] += f.text;  // a row delivered twice shows twice
    return out;
  };
  using Labels = std::map<int32_t, std::string>;
  EXPECT_EQ(labels(81, ""), (Labels{{1, "Old Quay"}, {2, "Mill Lane"}, {3, "Ford"}}));
  EXPECT_EQ(labels(81, "ID = 1 OR ID = 3"), (Labels{{1, "Old Quay"}, {3, "Ford"}}));
  EXPECT_EQ(labels(0, ""), (Labels{{1, ""}}));
  EXPECT_EQ(labels(0, "ID = 2 OR ID = 3"), Labels{});
}

// The column layer's seeded edits and windows on a feature-table layer: each state's windows
// find what its rows say, and the F<n> rows of the parents' features stay as they were.
TEST_F(SdoFeatureVersion, EditsInAStateAndItsChildAreSeenByTheirWindowsOnly) {
  Layer layer(kLayer + 4, kSdoObject | kAllShapes, "VEK", "SDOFVER", -2.0);
  g_next_id = 1;
  ASSERT_NO_FATAL_FAILURE(seeded_windows(layer));
}

// A feature-table layer's state differences and row-id log files: the kind's text joined to
// F<n> under the window finds what the model says.
TEST_F(SdoFeatureVersion, StateDifferenceWindowsFindTheModelsChangedRows) {
  Layer layer(kLayer + 6, kSdoObject | kAllShapes, "VEK", "SDOFVDF", -2.0);
  g_next_id = 1;
  ASSERT_NO_FATAL_FAILURE(difference_windows(layer));
}

TEST_F(SdoFeatureVersion, LogFileWindowsInAStateFindOnlyTheLoggedRows) {
  Layer layer(kLayer + 7, kSdoObject | kAllShapes, "VEK", "SDOFVLG", -2.0);
  g_next_id = 1;
  ASSERT_NO_FATAL_FAILURE(log_windows(layer, false));
}

TEST_F(SdoFeatureVersion, AnotherTableReadInAStateKeepsItsRows) {
  Layer layer(kLayer + 9, kSdoObject | kAllShapes, "VEK", "SDOFVOT", -2.0);
  g_next_id = 1;
  ASSERT_NO_FATAL_FAILURE(other_table_in_a_state(layer));
}

}  // namespace
}  // namespace vek::test::sdo
