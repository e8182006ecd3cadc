// printf-style formatting into a std::string; the report's formats are printf formats.
#pragma once

#include <string>

namespace kodr::diag {

[[gnu::format(printf, 1, 2)]] std::string Printf(const char* format, ...);

}  // namespace kodr::diag
