// Any text as one statement for the SQL translator, with a catalogue that knows a few tables
// so that column expansion runs too. The translator never throws and stays inside the text.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "outside/oci8/translate.h"

namespace {

class FuzzCatalog : public vek::oci8::Catalog {
 public:
  std::optional<vek::oci8::TableColumns> columns(const std::string& name) override {
    static const std::map<std::string, vek::oci8::TableColumns> kTables = {
        {"t", {"vek.t", {"a", "b"}, true}},
        {"vek.t", {"vek.t", {"a", "b"}, true}},
        {"layers", {"vek.layers", {"layer_id", "owner", "table_name"}, true}},
        {"plain", {"vek.plain", {"x"}, false}},
    };
    auto it = kTables.find(name);
    if (it == kTables.end()) return std::nullopt;
    return it->second;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 16) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  FuzzCatalog catalog;
  const vek::oci8::Translation with = vek::oci8::translate(text, &catalog);
  const vek::oci8::Translation without = vek::oci8::translate(text, nullptr);
  // Every placeholder names one of the binds, or none (-1: a bind RETURNING INTO fills).
  for (int k : with.occurrences) {
    if (k < -1 || k >= static_cast<int>(with.params.size())) __builtin_trap();
  }
  (void)without;
  return 0;
}
