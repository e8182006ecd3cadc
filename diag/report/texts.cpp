/*
 * Expands the text rows into a compiled-in table and looks texts up by identifier, either there or
 * in a StringTable, which holds one loaded text per row in row order. Both lookups go through
 * Index, so positions must match between the two arrays.
 */
#include "diag/report/texts.h"

#include <iterator>

namespace kodr::diag {
namespace {

struct TextRow {
  TextId id;
  std::string_view english;
  std::string_view japanese;
};

constexpr TextRow kTexts[] = {
#define KODR_PROBE_TEXT_ROW(id, name, english, japanese) {TextId::name, english, japanese},
    KODR_PROBE_TEXTS(KODR_PROBE_TEXT_ROW)
#undef KODR_PROBE_TEXT_ROW
};

// Position of `id` in the table; past the end for a value that names no text.
std::size_t Index(TextId id) {
  // Identifiers have gaps and cannot serve as positions: kBoardId is 145 but sits at 13.
  std::size_t index = 0;
  while (index < std::size(kTexts) && kTexts[index].id != id) ++index;
  return index;
}

}  // namespace

std::string_view Text(TextId id, platform::Language language) {
  const std::size_t index = Index(id);
  if (index == std::size(kTexts)) return {};
  const TextRow& row = kTexts[index];
  return language == platform::Language::kJapanese ? row.japanese : row.english;
}

StringTable::StringTable(platform::Language language)
    : StringTable([language](TextId id) { return std::string(Text(id, language)); }) {}

StringTable::StringTable(const std::function<std::string(TextId)>& load) {
  static_assert(std::size(kTexts) == kCount);
  for (std::size_t i = 0; i < kCount; ++i) texts_[i] = load(kTexts[i].id);
}

const std::string& StringTable::operator[](TextId id) const {
  // Static, so the reference returned for an unknown identifier stays valid.
  static const std::string kNone;
  const std::size_t index = Index(id);
  return index < kCount ? texts_[index] : kNone;
}

std::string_view WindowCaption(platform::Language language) {
  return language == platform::Language::kJapanese ? KODR_PROBE_CAPTION_JA : KODR_PROBE_CAPTION_EN;
}

}  // namespace kodr::diag
