// The published result texts (tests/dll/messages.tsv: code, English, Japanese, tab
// separated, UTF-8), kept apart from the library's table so that an edit of either shows.
#pragma once

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace kodr::test {

struct PublishedText {
  std::uint32_t code = 0;
  std::string english;
  std::string japanese;
};

// nullopt when the file cannot be read or a line is not three fields.
inline std::optional<std::vector<PublishedText>> ReadPublishedTexts(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::vector<PublishedText> rows;
  for (std::string line; std::getline(in, line);) {
    const auto a = line.find('\t');
    const auto b = a == std::string::npos ? a : line.find('\t', a + 1);
    if (b == std::string::npos) return std::nullopt;
    rows.push_back({static_cast<std::uint32_t>(std::stoul(line.substr(0, a))),
                    line.substr(a + 1, b - a - 1), line.substr(b + 1)});
  }
  return rows;
}

}  // namespace kodr::test
