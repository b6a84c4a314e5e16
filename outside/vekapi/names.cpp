// Identifier checks for names that travel to the server or into its SQL.
#include "outside/vekapi/names.h"

namespace vekapi {

namespace {

// Plain ASCII ranges keep the answer independent of the process locale, which isalpha would not.
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool is_identifier_char(char c) {
  return is_letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '$' || c == '#';
}

}  // namespace

bool is_identifier(std::string_view name, std::size_t max_length) {
  if (name.empty() || name.size() > max_length || !is_letter(name.front())) return false;
  for (char c : name)
    if (!is_identifier_char(c)) return false;
  return true;
}

bool split_qualified_name(std::string_view name, char* owner, std::size_t owner_room, char* table,
                          std::size_t table_room) {
  std::string_view own;
  std::string_view tab = name;
  // The split is at the first dot, so "a.b.c" gives "a" and "b.c", and the second part is then
  // refused for its dot.
  if (auto dot = name.find('.'); dot != std::string_view::npos) {
    own = name.substr(0, dot);
    tab = name.substr(dot + 1);
    // An empty owner, as in ".roads", is refused here.
    if (!is_identifier(own, owner_room - 1)) return false;
  }
  if (!is_identifier(tab, table_room - 1)) return false;
  // Nothing is written until both parts have passed; without a dot the owner becomes the empty
  // string.
  if (!own.empty()) std::memcpy(owner, own.data(), own.size());
  owner[own.size()] = '\0';
  std::memcpy(table, tab.data(), tab.size());
  table[tab.size()] = '\0';
  return true;
}

}  // namespace vekapi
