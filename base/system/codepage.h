// Inside the code-page unit: the converters, the table builder and the catalogue lookup.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "vek/codepage.h"

namespace vek::cp {

// Converters (CODEPAGE_CONVERTER).
void table_convert(char* text, int32_t capacity, const int32_t* table);
void sjis_to_eucjp(char* text, int32_t capacity, const int32_t* table);
void eucjp_to_sjis(char* text, int32_t capacity, const int32_t* table);
void big5_to_euctw(char* text, int32_t capacity, const int32_t* table);
void euctw_to_big5(char* text, int32_t capacity, const int32_t* table);

// Builds the table from page a to page b (entry i: b's byte for a's byte 0x80 + i, or '?')
// from the table files in dir. False after printing why.
bool build_table(const std::string& dir, std::string_view a, std::string_view b,
                 std::array<int32_t, 128>& table);

// Id of a name in the code-page list (1-based), 0 when absent.
int32_t id_of(std::string_view name);

}  // namespace vek::cp
