// The raster command's banner and usage texts.
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/vekraster/command.h"

namespace vekraster {

namespace {

// Prints the command's help: a banner, then either one command's synopsis and option notes or the
// general list of commands. usage looks the name up in a table that usage_texts builds once, and
// print_command_usage lays out the entry it finds, adding the connection items that the commands
// share. A null name, or one the table does not hold, ends in the general list. The entries point
// at string literals, so nothing here owns or frees text.
struct UsageText {
  const char* name;
  std::vector<const char*> items;  // the synopsis, before the connection items
  std::vector<const char*> notes;
};

// The shared notes are split in two so that import can put its -g line between them, and mosaic,
// whose synopsis has no -c, can take the tail alone. The tail expands to five initialisers
// separated by commas, so it fits only inside a braced list; insert thus gets 1 + 5 = 6 notes.
#define VR_LOAD_NOTES_HEAD "-c\tEnables data compression."
#define VR_LOAD_NOTES_TAIL                                                       \
  "-N\tIgnores colormap in data source.",                                        \
      "-R\tRemoves pixels with background color in a rotated image.",            \
      "-C\tSpecifies the color model to convert to.",                            \
      "-f\tImage file or Orvanta raster specified in the form of:",              \
      "  \t\"-l <table,column> -v <raster_id> ...\""

const std::vector<UsageText>& usage_texts() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // between calls. A note that begins with two blanks and a tab carries on the line before it.
  static const std::vector<UsageText> texts = {
      {"add",
       {"-l <table,column>", "[-M <minimum_id]", "[-G {<projection_ID> | file=<proj_file>}]",
        "[-k <config_keyword>]", "[-S <description_str>]"},
       {}},
      {"drop", {"{-l <table,column> | -t <table>}"}, {}},
      {"truncate", {"-l <table,column>"}, {}},
      {"describe", {"[-l <table,column>] [-V]"}, {"-V\tVerbose"}},
      {"list", {"-l <table,column>", "[-v <raster_id>] [-V]"}, {"-V\tVerbose"}},
      {"insert",
       {"-l <table,column>", "-f {<image_file> | <Orvanta raster>} [-cNR]", "[-C rgb]",
        "[-n <image_name>]", "[-L <pyramid_level>]", "[-I {nearest | bilinear | bicubic}]",
        "[-t <tile_width,tile_height>]", "[-G {<projection_ID> | file=<proj_file>}]"},
       {VR_LOAD_NOTES_HEAD, VR_LOAD_NOTES_TAIL}},
      {"update",
       {"-l <table,column> -v <raster_id>", "-f {<image_file> | <Orvanta raster>} [-cNR]",
        "[-C rgb]", "[-n <image_name>]", "[-L <pyramid_level>]",
        "[-I {nearest | bilinear | bicubic}]", "[-t <tile_width,tile_height>]",
        "[-G {<projection_ID> | file=<proj_file>}]"},
       {VR_LOAD_NOTES_HEAD, VR_LOAD_NOTES_TAIL}},
      {"mosaic",
       {"-l <table,column> -v <raster_id>", "-f {<image_file> | <Orvanta raster>} [-NR]",
        "[-C rgb]", "[-n <image_name>]", "[-L <pyramid_level>]",
        "[-I {nearest | bilinear | bicubic}]"},
       {VR_LOAD_NOTES_TAIL}},
      {"delete", {"-l <table,column> -v <raster_id>"}, {}},
      {"stats", {"-l <table,column> -v <raster_id>"}, {}},
      {"pyramid",
       {"-l <table,column> -v <raster_id>", "[-L <pyramid_level>]",
        "[-I {nearest | bilinear | bicubic}]"},
       {}},
      {"export", {"-l <table,column> -v <raster_id>", "-f <image_file>"}, {}},
      {"colormap",
       {"-l <table,column> -v <raster_id>", "{-d | -f <image_file>}"},
       {"-d\tDeletes colormap.", "-f\tUpdates colormap as specified in image file or Orvanta ",
        "  \traster as \"-l <table,column> -v <raster_id> ...\"",
        "-t\tTakes a value and changes nothing."}},
      {"import",
       {"-l <table,column> [-cgNR] [-C rgb]", "-f {<image_file> | <Orvanta raster>}",
        "[-n <image_name>]", "[-M <minimum_id]", "[-G {<projection_ID> | file=<proj_file>}]",
        "[-k <config_keyword>]", "[-S <description_str>]", "[-L <pyramid_level>]",
        "[-I {nearest | bilinear | bicubic}]", "[-t <tile_width,tile_height>]"},
       {VR_LOAD_NOTES_HEAD, "-g\tImports data as strativa raster dataset.", VR_LOAD_NOTES_TAIL}},
      {"grant",
       {"-t <table> -U <user>", "-A <SELECT,UPDATE,INSERT,DELETE> [-I]"},
       {"-I\tInherits grant privilege."}},
      {"revoke", {"-t <table> -U <user>", "-A <SELECT,UPDATE,INSERT,DELETE>"}, {}},
      {"analyze",
       {"-t <table> -m <mode>"},
       {"-m\tThe mode is DBMS-specific, for Oracle, it can be", "  \teither ESTIMATE or COMPUTE."}},
      {"rename", {"-t <source_table> -T <target_table>"}, {}},
  };
  return texts;
}

#undef VR_LOAD_NOTES_HEAD
#undef VR_LOAD_NOTES_TAIL

// print_command_usage adds these after an entry's own items, so a table entry leaves them out.
constexpr const char* kConnectionItems[] = {"[-i <service> | <port#>]", "[-s <server_name>]",
                                            "[-D <database>]", "[-u <DB_user_name>]",
                                            "[-p <password>]"};

void print_command_usage(const UsageText& text) {
  // front() needs at least one item, so an entry must have a synopsis; its notes may be empty.
  std::printf("Usage: vekraster -o %s %s\n", text.name, text.items.front());
  // An empty string in a field of width 20 prints 20 blanks, the length of "Usage: vekraster -o ",
  // so further items line up under the command's name. If that prefix changes, the width has to
  // change here and in the next loop.
  for (std::size_t k = 1; k < text.items.size(); ++k) std::printf("%20s%s\n", "", text.items[k]);
  for (const char* item : kConnectionItems) std::printf("%20s%s\n", "", item);
  std::printf("\n");
  if (text.notes.empty()) return;
  for (const char* note : text.notes) std::printf("%s\n", note);
  std::printf("\n");
}

}  // namespace

void print_banner() {
  std::printf(
      "\n\nOrvanta \t 8.1\nRaster \t Utility\n"
      "-------------------------------------------------------------\n");
}

void usage(const char* name) {
  print_banner();
  if (name != nullptr) {
    for (const UsageText& text : usage_texts()) {
      // The match is exact and case-sensitive: "add" finds its entry, while "Add" falls through to
      // the general list.
      if (std::strcmp(text.name, name) == 0) {
        print_command_usage(text);
        return;
      }
    }
  }
  // This list is written by hand, apart from usage_texts and from the names make_command accepts,
  // so a new command has to be entered in each of them.
  std::printf(
      "Usage: vekraster -o command <options>\n\nAvailable commands are:\n"
      "\tadd        Add a raster column to a business table.\n"
      "\tdrop       Drop a raster layer or business table.\n"
      "\ttruncate   Truncate a raster layer.\n"
      "\tdescribe   Describe one or all raster layers.\n"
      "\tlist       Describe one or all rasters in a raster layer.\n\n"
      "\tinsert     Insert raster data into an existing business table.\n"
      "\tdelete     Delete raster data from a business table.\n"
      "\tupdate     Update raster data in a business table.\n"
      "\tmosaic     Perform piece-wise update on raster data.\n"
      "\tpyramid    Update image pyramid.\n"
      "\tstats      Calculate image statistics & histogram.\n"
      "\tcolormap   Update image colormap.\n"
      "\timport     Import raster data.\n"
      "\texport     Export raster data.\n\n");
}

}  // namespace vekraster
