// What the layer-table, LAYERS-row and grid-index tests share: an instance with its packages
// and system tables, a user GIS<pid> who owns a business table, a spatial reference, and
// layers registered in LAYERS by plain SQL.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/core/db_session.h"
#include "dblayer/oci8/sdo/sdo_metadata.h"
#include "outside/vekgeom/vekgeom.h"
#include "tests/support/db_host.h"
#include "tests/support/test_support.h"
#include "vek/db_instance.h"
#include "vek/db_layer_enable.h"
#include "vek/db_layer_tables.h"
#include "vek/db_session.h"
#include "vek/tq_layerinfo.h"

namespace vek::test::layers {

inline constexpr const char* kPassword = "pw";

// The instance, made once per test program.
class Instance {
 public:
  static Instance& get() {
    static Instance instance;
    return instance;
  }
  const std::string& gis() const { return gis_; }  // the user, upper case
  const std::string& gis_lower() const { return gis_lower_; }

 private:
  Instance() {
    Database& db = Database::get();
    SessionPtr s = open_owner_session(vek::test::host_config(0, 5));
    EXPECT_TRUE(s);
    make_instance(s.get());
    gis_lower_ = db.create_role("gis", kPassword);
    gis_ = gis_lower_;
    for (char& c : gis_) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The administrator may create objects in the user's schema, as with CREATE ANY TABLE.
    auto r = db.super("GRANT ALL ON SCHEMA " + gis_lower_ + " TO vek");
    EXPECT_TRUE(r.ok) << r.message;
    r = db.as(gis_lower_, kPassword,
              "CREATE TABLE " + gis_lower_ + ".roads (id integer, shape integer)");
    EXPECT_TRUE(r.ok) << r.message;
    // The administrator's rights on the user's table, as with the ANY TABLE privileges.
    r = db.as(gis_lower_, kPassword, "GRANT ALL ON " + gis_lower_ + ".roads TO vek");
    EXPECT_TRUE(r.ok) << r.message;
    // Storage keywords: DEFAULTS and one keyword with rows of its own.
    r = db.as("vek", db.owner_password(),
              "CREATE TABLE IF NOT EXISTS vek.dbtune (keyword varchar(32) NOT NULL, "
              "parameter_name varchar(32) NOT NULL, config_string varchar(2048), UNIQUE "
              "(keyword, parameter_name))");
    EXPECT_TRUE(r.ok) << r.message;
    r = db.as("vek", db.owner_password(),
              "INSERT INTO vek.dbtune VALUES ('DEFAULTS', 'F_STORAGE', ' PCTFREE 10'), "
              "('ROADSKW', 'S_INDEX_SP_FID', 'PCTFREE 20') ON CONFLICT DO NOTHING");
    EXPECT_TRUE(r.ok) << r.message;
    r = db.super("INSERT INTO vek.spatial_references (srid, falsex, falsey, xyunits, falsez, "
                 "zunits, falsem, munits, srtext) VALUES (1, -1000, -1000, 1000, 0, 1, 0, 1, "
                 "'UNKNOWN')");
    EXPECT_TRUE(r.ok) << r.message;
  }
  TempHome home_;
  std::string gis_;
  std::string gis_lower_;
};

// A second user whose tables the administrator may alter and grant, as with the ANY TABLE
// privileges: VEK is a member of the role and holds its tables' rights with grant option.
struct TableOwner {
  std::string upper;  // as layer records name it
  std::string lower;
  static const TableOwner& get() {
    static const TableOwner owner = [] {
      Instance::get();
      TableOwner o;
      Database& db = Database::get();
      o.lower = db.create_role("tabowner", kPassword);
      o.upper = o.lower;
      for (char& c : o.upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      for (const std::string& sql : {"GRANT ALL ON SCHEMA " + o.lower + " TO vek",
                                    "GRANT " + o.lower + " TO vek"}) {
        auto r = db.super(sql);
        EXPECT_TRUE(r.ok) << r.message;
      }
      return o;
    }();
    return owner;
  }
  // Makes (again) the owner's table with the columns, every right given to VEK.
  void table(const std::string& name, const std::string& columns) const {
    Database& db = Database::get();
    for (const std::string& sql :
         {"DROP TABLE IF EXISTS " + lower + "." + name,
          "CREATE TABLE " + lower + "." + name + " (" + columns + ")",
          "GRANT ALL ON " + lower + "." + name + " TO vek WITH GRANT OPTION"}) {
      auto r = db.as(lower, kPassword, sql);
      EXPECT_TRUE(r.ok) << sql << ": " << r.message;
    }
  }
};

// A layer record with its own coordinate reference: origin (-1000, -1000), 1000 units.
struct Layer {
  TQ_LAYERINFO info{};
  Layer(int32_t id, int32_t flags, const std::string& owner, const char* table = "ROADS",
        double g1 = 10.0, double g2 = 0.0, double g3 = 0.0) {
    SgCoordRefCreate(&info.coordref);
    text_.resize(SG_COORDREF_TEXT_SIZE);
    info.coordref->srtext = text_.data();
    SgCoordRefSetXY(info.coordref, -1000.0, -1000.0, 1000.0);
    info.layer_id = id;
    info.layer_flags = flags;
    vek::db::store(info.owner, sizeof info.owner, owner.c_str());
    vek::db::store(info.table_name, sizeof info.table_name, table);
    vek::db::store(info.spatial_column, sizeof info.spatial_column, "SHAPE");
    info.grid_sizes[0] = g1;
    info.grid_sizes[1] = g2;
    info.grid_sizes[2] = g3;
    info.minimum_id = 1;
  }
  ~Layer() {
    info.coordref->srtext = nullptr;
    SgCoordRefFree(info.coordref);
  }
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;

  // Its LAYERS row by plain SQL (srid 1), in place of any row of its id or table.
  void register_row() const {
    auto r = Database::get().super("DELETE FROM vek.layers WHERE layer_id = " +
                                   std::to_string(info.layer_id) + " OR (owner = '" +
                                   info.owner + "' AND table_name = '" + info.table_name + "')");
    EXPECT_TRUE(r.ok) << r.message;
    r = Database::get().super(
        "INSERT INTO vek.layers (layer_id, owner, table_name, spatial_column, eflags, "
        "layer_mask, gsize1, gsize2, gsize3, minx, miny, maxx, maxy, cdate, srid, "
        "base_layer_id) VALUES (" +
        std::to_string(info.layer_id) + ", '" + info.owner + "', '" + info.table_name +
        "', 'SHAPE', " + std::to_string(info.layer_flags) + ", 0, " +
        std::to_string(info.grid_sizes[0]) + ", " + std::to_string(info.grid_sizes[1]) + ", " +
        std::to_string(info.grid_sizes[2]) + ", 0, 0, 1, 1, 0, 1, 0)");
    EXPECT_TRUE(r.ok) << r.message;
  }

 private:
  std::string text_;
};

// The layer's LAYERS row, its F<n> and S<n>, and the spatial enabling of its business table;
// made collects the ids whose tables the test drops afterwards.
inline void enable_layer(DB_SESSION* s, Layer& layer, std::vector<int32_t>& made) {
  layer.register_row();
  ASSERT_EQ(DB_layer_create_tables(s, layer.info.layer_id, layer.info.table_name, 0, 0, 0, ""), 0)
      << DB_instance_get_xerr(s).message;
  made.push_back(layer.info.layer_id);
  ASSERT_EQ(DB_layer_alter_user_table(s, &layer.info, nullptr), 0)
      << DB_instance_get_xerr(s).message;
}

// The first column of the first row of sql run as the superuser ("<null>", "<none>").
inline std::string one(const std::string& sql) {
  auto r = Database::get().super(sql);
  EXPECT_TRUE(r.ok) << sql << ": " << r.message;
  if (!r.ok || r.rows.empty() || r.rows[0].empty()) return "<none>";
  return r.rows[0][0].value_or("<null>");
}

inline void super(const std::string& sql) {
  auto r = Database::get().super(sql);
  EXPECT_TRUE(r.ok) << sql << ": " << r.message;
}

// The geometry metadata record of owner.table.SHAPE with an X and a Y dimension.
inline DB_SDO_GEOM_METADATA shape_metadata(const std::string& owner, const std::string& table,
                                           const DB_SDO_DIM_ELEMENT& x,
                                           const DB_SDO_DIM_ELEMENT& y) {
  DB_SDO_GEOM_METADATA m{};
  vek::db::store(m.owner, sizeof m.owner, owner.c_str());
  vek::db::store(m.table_name, sizeof m.table_name, table.c_str());
  vek::db::store(m.column_name, sizeof m.column_name, "SHAPE");
  m.dims[0] = x;
  m.dims[1] = y;
  m.dim_count = 2;
  return m;
}

// Tables (and indexes) of a schema whose names start with prefix, sorted, comma-separated.
inline std::string relations(const std::string& schema, const std::string& prefix) {
  return one("SELECT coalesce(string_agg(c.relname, ',' ORDER BY c.relname), '') FROM pg_class c "
             "JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = '" + schema +
             "' AND c.relkind IN ('r', 'i') AND c.relname LIKE '" + prefix + "%'");
}

}  // namespace vek::test::layers
