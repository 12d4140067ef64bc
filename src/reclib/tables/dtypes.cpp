// The rules of the ten table types (xBase dialects) and today's date for header stamps.
#include "platform/platform.hpp"
#include "tables/table.hpp"

namespace reclib {
namespace {
// Index = table type; type 0 follows type 1.
constexpr TypeRules kRules[10] = {
    {128, 254, 4000, false, 19, true},   // 0 (as 1)
    {128, 254, 4000, false, 19, true},   // 1 dBASE III
    {255, 254, 4000, true, 20, false},   // 2 dBASE IV
    {128, 254, 4000, false, 19, true},   // 3
    {128, 254, 4000, true, 20, false},   // 4 FoxPro
    {1023, 254, 4000, false, 19, true},  // 5
    {1023, 2048, 8192, false, 19, true}, // 6 Clipper long character fields
    {512, 254, 4000, false, 19, true},   // 7
    {255, 254, 4000, true, 20, false},   // 8
    {128, 254, 4000, false, 19, true},   // 9
};
}  // namespace

const TypeRules& type_rules(std::uint8_t table_type) {
  return kRules[table_type <= 9 ? table_type : 1];
}

bool version_accepted(std::uint8_t table_type, std::uint8_t version) {
  switch (table_type) {
    case 2: return version == 0x03 || version == 0x83 || version == 0x8B;
    case 4:
    case 8: return version == 0x03 || version == 0xF5;
    default: return version == 0x03 || version == 0x83;
  }
}

void today(std::uint16_t& year, std::uint8_t& month, std::uint8_t& day) {
  platform::LocalTime t = platform::local_now();
  year = static_cast<std::uint16_t>(t.year);
  month = static_cast<std::uint8_t>(t.month);
  day = static_cast<std::uint8_t>(t.day);
}

}  // namespace reclib
