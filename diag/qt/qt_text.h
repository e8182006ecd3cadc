// The program's narrow texts are UTF-8.
#pragma once

#include <QString>
#include <string_view>

namespace kodr::diag {

inline QString ToQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace kodr::diag
