// add, drop, truncate, describe and list of the raster command.
#include "tools/vekraster/column_commands.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "tools/vekraster/getopt.h"

namespace vekraster {

// Runs the add, drop, truncate, describe and list operations on raster layers. Each execute reads
// its options, resolves the connection settings, connects, and only then looks at the database, so
// a mistake on the command line is answered with the usage text before any connection is made.
// Options a command does not handle itself go to set_connection_option. The table and column come
// from parse_table_column by way of table_ and column_, which the later lookups use. A return of 0
// means failure.
AddCommand::~AddCommand() { pe_coordsys_del(coordsys_); }

int AddCommand::execute() {
  const char* keyword = nullptr;
  const char* description = nullptr;
  // Stays -1 when -M is not given, and is passed on like that.
  int32_t minimum_id = -1;
  bool table_given = false;
  for (int c; (c = vekraster_getopt(argc_, argv_, "o:k:S:l:G:M:s:i:D:u:p:")) != -1;) {
    switch (c) {
      case 'k': keyword = optarg; break;
      case 'S': description = optarg; break;
      case 'l':
        table_given = true;
        if (parse_table_column(optarg) == 0) {
          usage("add");
          return 0;
        }
        break;
      case 'G':
        // Frees the coordinate system of an earlier -G, so that repeating the option does not leak
        // it. The destructor frees the last one.
        pe_coordsys_del(coordsys_);
        coordsys_ = nullptr;
        if (parse_coordsys(optarg, &coordsys_) == 0) {
          usage("add");
          return 0;
        }
        break;
      case 'M':
        if (parse_minimum_id(optarg, &minimum_id) == 0) {
          usage("add");
          return 0;
        }
        break;
      // The value of -o is accepted and passed over here; without this case it would reach
      // set_connection_option.
      case 'o': break;
      case '?': usage("add"); return 0;
      default: set_connection_option(c, optarg); break;
    }
  }
  if (!table_and_column_given(table_, column_, table_given) || resolve_connection() == 0) {
    usage("add");
    return 0;
  }
  if (connect(connection_) == 0) return 0;
  VekRasterColumn column(connection_);
  // find returns nonzero for an existing layer. Here that is the error, while the other commands
  // need it.
  if (column.find(table_, column_) != 0) {
    std::printf("Error: raster layer %s.%s exists.\n", table_, column_);
    return 0;
  }
  std::printf("Creating raster layer: %s.%s\n", table_, column_);
  const int rc =
      column.create_raster_column(table_, column_, coordsys_, 0, minimum_id, keyword, description);
  std::printf("\n");
  return rc;
}

// One body serves both operations, with truncate_ choosing between them. -t is missing from
// truncate's options, so only drop can remove a whole business table.
int DropCommand::execute() {
  const char* name = truncate_ ? "truncate" : "drop";
  const char* options = truncate_ ? "o:l:s:i:D:u:p:" : "o:l:t:s:i:D:u:p:";
  const char* business_table = nullptr;
  const char* table_column = nullptr;
  for (int c; (c = vekraster_getopt(argc_, argv_, options)) != -1;) {
    switch (c) {
      case 'l': table_column = optarg; break;
      case 't': business_table = optarg; break;
      case 'o': break;
      case '?': usage(name); return 0;
      default: set_connection_option(c, optarg); break;
    }
  }
  // The two options name different targets, a layer and a whole table, so giving both is refused,
  // not settled by order.
  if (table_column != nullptr && business_table != nullptr) {
    std::printf("Error: cannot specify both -l and -t options.\n");
    usage(name);
    return 0;
  }
  if (business_table == nullptr) {
    // Skipped for -t, which needs no column. Without -l nothing is parsed, and
    // table_and_column_given decides on the missing option.
    const bool parsed = table_column == nullptr || parse_table_column(table_column) != 0;
    if (!parsed || !table_and_column_given(table_, column_, table_column != nullptr)) {
      usage(name);
      return 0;
    }
  }
  if (resolve_connection() == 0) {
    usage(name);
    return 0;
  }
  if (connect(connection_) == 0) return 0;
  if (business_table != nullptr) {
    std::printf("Dropping user table %s...\n", business_table);
    // The table is deleted by name, with no check for a raster layer first.
    const int rc = connection_.delete_table(business_table);
    std::printf("\n");
    return rc;
  }
  VekRasterColumn column(connection_);
  if (column.find(table_, column_) == 0) {
    std::printf("Error: raster layer %s.%s not found!\n", table_, column_);
    return 0;
  }
  int rc = 0;
  if (truncate_) {
    std::printf("Truncating raster layer %s.%s...\n", table_, column_);
    rc = column.truncate_column(table_, column_);
  } else {
    std::printf("Deleting raster layer %s.%s...\n", table_, column_);
    rc = column.delete_column(table_, column_);
  }
  std::printf("\n");
  return rc;
}

// With -l it describes one layer; without it, every layer the server lists for the connection.
int DescribeCommand::execute() {
  const char* table_column = nullptr;
  for (int c; (c = vekraster_getopt(argc_, argv_, "o:l:Vs:i:D:u:p:")) != -1;) {
    switch (c) {
      case 'l': table_column = optarg; break;
      case 'V': verbose_ = true; break;
      case 'o': break;
      case '?': usage("describe"); return 0;
      default: set_connection_option(c, optarg); break;
    }
  }
  // Both checks apply only when -l was given, as leaving it out is valid here.
  if (table_column != nullptr &&
      (parse_table_column(table_column) == 0 ||
       !table_and_column_given(table_, column_, true))) {
    usage("describe");
    return 0;
  }
  if (resolve_connection() == 0) {
    usage("describe");
    return 0;
  }
  if (connect(connection_) == 0) return 0;
  if (table_column != nullptr) {
    VekRasterColumn column(connection_);
    if (column.find(table_, column_) == 0) {
      std::printf("Error: raster layer %s.%s not found!\n", table_, column_);
      return 0;
    }
    if (column.describe_raster_column(verbose_) == 0) return 0;
    std::printf("\n\n");
    return 1;
  }
  TQ_RASCOLINFO** list = nullptr;
  int count = 0;
  const int rc = TQ_rastercolumn_get_info_list(connection_.handle(), &list, &count);
  if (rc != 0) {
    print_connection_error(connection_.handle(), "TQ_rastercolumn_get_info_list", rc);
    return 0;
  }
  int ok = 1;
  VekRasterColumn column(connection_);
  // Stops at the first layer that fails. ok carries the result past the loop, so the list is still
  // freed, and the total is printed only when every layer was described.
  for (int k = 0; k < count && ok != 0; ++k) {
    ok = column.describe_raster_column(list[k], verbose_);
    if (ok != 0) std::printf("\n\n");
  }
  if (ok != 0) std::printf("%d raster layer(s).\n\n", count);
  TQ_rastercolumn_free_info_list(count, list);
  return ok;
}

int ListCommand::execute() {
  const char* table_column = nullptr;
  const char* raster_text = nullptr;
  int32_t raster_id = 0;
  for (int c; (c = vekraster_getopt(argc_, argv_, "o:l:v:Vs:i:D:u:p:")) != -1;) {
    switch (c) {
      case 'l': table_column = optarg; break;
      case 'v':
        // The text is kept beside the number because it also records that -v was given; raster_id
        // alone could not tell a missing option from an id of 0.
        raster_text = optarg;
        if (parse_raster_id(optarg, &raster_id) == 0) {
          usage("list");
          return 0;
        }
        break;
      case 'V': verbose_ = true; break;
      case 'o': break;
      case '?': usage("list"); return 0;
      default: set_connection_option(c, optarg); break;
    }
  }
  // The order matters: the layer name has to be parsed into table_ and column_ before they are
  // checked, and the connection is resolved last.
  if ((table_column != nullptr && parse_table_column(table_column) == 0) ||
      !table_and_column_given(table_, column_, table_column != nullptr) ||
      resolve_connection() == 0) {
    usage("list");
    return 0;
  }
  if (connect(connection_) == 0) return 0;
  VekRasterColumn column(connection_);
  if (column.find(table_, column_) == 0) {
    std::printf("Error: raster layer %s.%s not found!\n", table_, column_);
    return 0;
  }
  char table[256] = {};
  char name[64] = {};
  if (column.raster_column_names(table, name) == 0) return 0;
  VekStream stream(connection_);
  // The query names the column as the catalogue spells it, never the command line's text,
  // so the where clause is the system's own: a column name and a number.
  std::string where;
  // A column IMAGE with -v 7 gives "IMAGE = 7". Without -v the clause stays empty and a null is
  // passed, so all rasters are listed.
  if (raster_text != nullptr) where = std::string(name) + " = " + std::to_string(raster_id);
  char* columns[] = {name};
  if (stream.query(1, columns, table, raster_text != nullptr ? where.c_str() : nullptr) == 0 ||
      stream.execute() == 0)
    return 0;
  VekRasterAttr attr;
  int count = 0;
  for (;;) {
    // Negative is an error, 0 the end of the rows, and a positive result is a row to describe.
    const int fetched = stream.fetch();
    if (fetched < 0) return 0;
    if (fetched == 0) break;
    // The query selects a single column, so the raster is number 1. attr is filled again for each
    // row.
    if (stream.get_raster(1, attr) == 0 || attr.describe_raster(verbose_) == 0) return 0;
    std::printf("\n\n");
    ++count;
  }
  // Finding nothing is an error only when one raster was asked for. A layer without rasters prints
  // "0 raster(s)." and succeeds.
  if (raster_text != nullptr && count == 0) {
    std::printf("Error: raster not found!\n");
    return 0;
  }
  std::printf("%d raster(s).\n\n", count);
  return 1;
}

}  // namespace vekraster
