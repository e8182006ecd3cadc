// Reading what a program wrote: a file's bytes, and a text's lines.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kodr::test {

// The file's bytes as they are stored; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The lines of a text, without their line feeds.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace kodr::test
