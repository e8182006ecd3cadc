// The program's string table in English and Japanese (UTF-8), by identifier.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "diag/report/text_table.h"
#include "platform/system.h"

namespace kodr::diag {

enum class TextId {
#define KODR_PROBE_TEXT_ID(id, name, english, japanese) name = id,
  KODR_PROBE_TEXTS(KODR_PROBE_TEXT_ID)
#undef KODR_PROBE_TEXT_ID
};

// The compiled-in text of `id` in `language`.
std::string_view Text(TextId id, platform::Language language);

// The texts the program shows, in the one language chosen for the user.
class StringTable {
 public:
  // The compiled-in texts of `language`.
  explicit StringTable(platform::Language language);
  // The texts that `load` gives, UTF-8; the Windows program reads them from its string
  // resources, whose language the resource loader picks.
  explicit StringTable(const std::function<std::string(TextId)>& load);

  const std::string& operator[](TextId id) const;

 private:
  static constexpr std::size_t kCount = 0
#define KODR_PROBE_TEXT_COUNT(id, name, english, japanese) +1
      KODR_PROBE_TEXTS(KODR_PROBE_TEXT_COUNT)
#undef KODR_PROBE_TEXT_COUNT
      ;
  std::array<std::string, kCount> texts_;
};

// Caption of the program's window.
std::string_view WindowCaption(platform::Language language);

// Caption of the message that no device could be surveyed; the same in both languages.
inline constexpr std::string_view kNoBoardCaption = "CAN Diagnosis";

// File name the save dialog proposes and the report path until the user picks one.
inline constexpr std::string_view kDefaultReportName = "KODRREP.TXT";

}  // namespace kodr::diag
