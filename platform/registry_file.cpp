/*
 * Turns the bytes of a regedit export into a tree of keys and values, and such a tree back into
 * text. Reading first brings the file to UTF-8, splits it into lines and walks them with one
 * parser, whose current line and current key are shared by its methods. Bad input becomes a
 * diagnostic and reading goes on, except after a wrong header. Writing walks the tree in order and
 * picks for each value a form the parser accepts. Both directions hold text values as UTF-8 in
 * memory and as UTF-16LE in version 5.00 hex lists, so the two conversions must stay in step.
 */
#include "platform/registry_file.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace kodr::platform {
namespace {

constexpr std::string_view kHeaderVersion5 = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHeaderVersion4 = "REGEDIT4";
constexpr std::string_view kLineEnd = "\r\n";
// The registry's own limits; bounding the depth also bounds the recursion of the tree's
// destructor on hostile input.
constexpr std::size_t kMaxKeyNameLength = 255;
constexpr std::size_t kMaxKeyDepth = 512;
// regedit wraps hex lists once a line reaches this width.
constexpr std::size_t kHexLineWidth = 76;
constexpr std::size_t kMaxQuotedInMessage = 16;

// Folds ASCII letters only, whatever the locale. Bytes above 0x7F pass unchanged, so accented
// letters that differ in case make different names.
char FoldUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool NamesEqual(std::string_view a, std::string_view b) {
  // Equality is derived from the sort order, so that a lookup by binary search and the check of
  // what it found cannot disagree.
  return !RegistryNameLess{}(a, b) && !RegistryNameLess{}(b, a);
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && NamesEqual(text.substr(0, prefix.size()), prefix);
}

// Accepts bare digits only: no sign, prefix or blanks. Callers pass a limit of at most 8 digits,
// which keeps the shifts below from losing bits; "1f" gives 1, then 1 << 4 | 15 = 31.
std::optional<std::uint32_t> ParseHexNumber(std::string_view digits, std::size_t max_digits) {
  if (digits.empty() || digits.size() > max_digits) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : digits) {
    std::uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (FoldUpper(c) >= 'A' && FoldUpper(c) <= 'F') {
      digit = static_cast<std::uint32_t>(FoldUpper(c) - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value << 4 | digit;
  }
  return value;
}

// Quotes a piece of input for a message, cut short so that a huge line stays readable.
std::string Quote(std::string_view text) {
  if (text.size() <= kMaxQuotedInMessage) return "'" + std::string(text) + "'";
  return "'" + std::string(text.substr(0, kMaxQuotedInMessage)) + "...'";
}

// The parts are views into the path and live no longer than it does. There is at least one part,
// since "" yields a single empty one, and doubled or trailing backslashes yield empty parts that
// callers must deal with.
std::vector<std::string_view> SplitKeyPath(std::string_view path) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t slash = path.find('\\');
    parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return parts;
    path.remove_prefix(slash + 1);
  }
}

std::vector<std::uint8_t> DwordBytes(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// Needs at least 4 bytes; the caller checks the size first.
std::uint32_t DwordFromBytes(const std::vector<std::uint8_t>& bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// Value types whose hex form holds UTF-16LE text in a version 5.00 file.
bool IsTextType(RegistryType type) {
  return type == RegistryType::kString || type == RegistryType::kExpandString ||
         type == RegistryType::kMultiString;
}

constexpr char32_t kReplacement = 0xFFFD;

bool IsSurrogate(char32_t unit) {
  return unit >= 0xD800 && unit <= 0xDFFF;
}

// Expects a code point up to 0x10FFFF that is no surrogate, as nothing is checked here. U+20AC
// takes the three-byte branch: 0xE0 | 2, 0x80 | 0x02 and 0x80 | 0x2C give E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A trailing odd byte is dropped; unpaired surrogates become U+FFFD.
std::string Utf16LeToUtf8(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto unit_at = [&](std::size_t i) {
    return static_cast<char32_t>(bytes[i] | bytes[i + 1] << 8);
  };
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const char32_t unit = unit_at(i);
    // A pair needs a whole second unit after this one. D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600. When the second unit is no low surrogate, only the first is consumed and
    // the second is decoded on its own in the next round.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
      const char32_t low = unit_at(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    AppendUtf8(out, IsSurrogate(unit) ? kReplacement : unit);
  }
  return out;
}

// Decodes one code point at text[i] and advances i; an invalid sequence yields U+FFFD
// and advances by one byte.
char32_t DecodeUtf8(std::string_view text, std::size_t& i) {
  const auto lead = static_cast<std::uint8_t>(text[i]);
  const std::size_t length = lead < 0x80             ? 1
                             : (lead & 0xE0) == 0xC0 ? 2
                             : (lead & 0xF0) == 0xE0 ? 3
                             : (lead & 0xF8) == 0xF0 ? 4
                                                     : 0;
  if (length == 1) {
    ++i;
    return lead;
  }
  // Length 0 marks a byte that cannot start a sequence, such as a stray continuation byte. The
  // other test catches a sequence cut off by the end of the text before the loop below reads past
  // it.
  if (length == 0 || text.size() - i < length) {
    ++i;
    return kReplacement;
  }
  // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F and 0x07 for lengths 2, 3 and 4.
  char32_t cp = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<std::uint8_t>(text[i + k]);
    if ((next & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    cp = cp << 6 | (next & 0x3F);
  }
  // Smallest code point that needs each length, indexed by length. It rejects overlong forms: C0
  // 80 would decode to 0, which is below 0x80. Entries 0 and 1 are placeholders, as those lengths
  // have returned above.
  static constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kShortest[length] || cp > 0x10FFFF || IsSurrogate(cp)) {
    ++i;
    return kReplacement;
  }
  i += length;
  return cp;
}

// The reverse of Utf16LeToUtf8 for valid text. A NUL is converted like any other character, so
// terminators survive; each byte that starts no valid sequence becomes one U+FFFD.
std::vector<std::uint8_t> Utf8ToUtf16Le(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::vector<std::uint8_t> out;
  out.reserve(bytes.size() * 2);
  const auto put = [&](char32_t unit) {
    out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    out.push_back(static_cast<std::uint8_t>(unit >> 8 & 0xFF));
  };
  for (std::size_t i = 0; i < text.size();) {
    const char32_t cp = DecodeUtf8(text, i);
    if (cp >= 0x10000) {
      // Splits the 20 bits above 0x10000 into two halves: for U+1F600 the offset 0xF600 gives D800
      // + 0x3D and DC00 + 0x200, that is D83D DE00.
      put(0xD800 + ((cp - 0x10000) >> 10));
      put(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

// The byte order mark decides the encoding and is dropped, as it would otherwise spoil the
// comparison with the header line. Without a UTF-16LE mark the bytes are copied as they are, with
// no check that they are valid UTF-8.
std::string DecodeFileText(std::span<const std::uint8_t> bytes) {
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    return Utf16LeToUtf8(bytes.subspan(2));
  }
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    bytes = bytes.subspan(3);
  }
  return std::string(bytes.begin(), bytes.end());
}

// Physical lines without their line ends.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  // A line end at the very end of the text adds no empty last line, while blank lines in between
  // are kept so that an index still matches the physical line number.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Walks the lines once, with line_ as the cursor that the methods share and hex lists move
// forward. The lines are views, so the text given to the constructor must outlive the parser. Run
// moves the result out and is therefore meant to be called once per object.
class Parser {
 public:
  explicit Parser(std::string_view text) : lines_(SplitLines(text)) {}

  RegistryParseResult Run() {
    const std::string_view header = lines_.empty() ? std::string_view() : Trim(lines_[0]);
    if (header != kHeaderVersion5 && header != kHeaderVersion4) {
      Report(0, "first line must be \"" + std::string(kHeaderVersion5) + "\" or \"" +
                    std::string(kHeaderVersion4) + "\"; nothing loaded");
      return std::move(result_);
    }
    // The header also settles how hex text is read: as UTF-16LE in version 5.00, as plain bytes
    // under REGEDIT4.
    unicode_ = header == kHeaderVersion5;
    // The counter is a member because ParseHexList advances it over continuation lines; the
    // increment here then lands on the first line not yet consumed.
    for (line_ = 1; line_ < lines_.size(); ++line_) {
      const std::string_view line = Trim(lines_[line_]);
      if (line.empty() || line.front() == ';') continue;
      if (line.front() == '[') {
        ParseSection(line);
      } else if (line.front() == '"' || line.front() == '@') {
        ParseValue(line);
      } else {
        Report(line_, "unrecognised line " + Quote(line));
      }
    }
    return std::move(result_);
  }

 private:
  void Report(std::size_t index, std::string message) {
    result_.diagnostics.push_back({index + 1, std::move(message)});
  }

  void ParseSection(std::string_view line) {
    // Set even when the section turns out to be bad or unwanted, so that the values below it are
    // dropped quietly instead of each being reported as outside any section.
    in_section_ = true;
    key_ = nullptr;  // until the section proves to name a key we keep
    if (line.size() < 2 || line.back() != ']') {
      Report(line_, "section line must end with ']'; its values are ignored");
      return;
    }
    const std::string_view path = line.substr(1, line.size() - 2);
    if (!path.empty() && path.front() == '-') {
      Report(line_, "deleting keys is not supported; section ignored");
      return;
    }
    const std::vector<std::string_view> parts = SplitKeyPath(path);
    // Sections of other root keys are skipped without a diagnostic, since a full export may well
    // contain them.
    if (!NamesEqual(parts[0], "HKEY_LOCAL_MACHINE") && !NamesEqual(parts[0], "HKLM")) return;
    // The root name is not counted as a level.
    if (parts.size() - 1 > kMaxKeyDepth) {
      Report(line_, "key path deeper than " + std::to_string(kMaxKeyDepth) + " levels");
      return;
    }
    // Every part is checked before AddKey runs, so a rejected path leaves no half-built branch.
    // Empty parts must be caught here because AddKey skips them and would file the values under a
    // different key.
    for (std::size_t i = 1; i < parts.size(); ++i) {
      if (parts[i].empty()) {
        Report(line_, "empty key name in section " + Quote(path));
        return;
      }
      if (parts[i].size() > kMaxKeyNameLength) {
        Report(line_, "key name longer than " + std::to_string(kMaxKeyNameLength) +
                          " characters: " + Quote(parts[i]));
        return;
      }
    }
    // Drops the root name and its backslash: "HKLM\Software\Kodr" becomes "Software\Kodr". A bare
    // root has no backslash to skip, and substr would throw there, hence the separate case. A
    // section that appears twice finds the same key again. The pointer stays valid while later
    // keys are added, because each node is allocated separately.
    key_ = &result_.tree.AddKey(parts.size() == 1 ? std::string_view()
                                                  : path.substr(parts[0].size() + 1));
  }

  void ParseValue(std::string_view line) {
    // Remembered because ParseData may move line_ down to the last continuation line, while a
    // misplaced value should be reported where it starts.
    const std::size_t value_line = line_;
    // Past the opening quote or the '@'; for '@' the name stays empty, which stands for the
    // default value.
    std::size_t pos = 1;
    std::string name;
    if (line.front() == '"') {
      std::optional<std::string> quoted = ParseQuoted(line, pos);
      if (!quoted) return;
      name = std::move(*quoted);
    }
    while (pos < line.size() && IsBlank(line[pos])) ++pos;
    if (pos == line.size() || line[pos] != '=') {
      Report(line_, "expected '=' after the value name");
      return;
    }
    // Parsed even if the value will be dropped: this consumes its continuation lines, which the
    // main loop would otherwise report as unrecognised, and still finds malformed data.
    std::optional<RegistryValue> value = ParseData(Trim(line.substr(pos + 1)));
    if (!value) return;
    if (!in_section_) {
      Report(value_line, "value outside any section");
      return;
    }
    if (key_ != nullptr) key_->SetValue(name, std::move(*value));
  }

  // Reads the quoted text that starts at line[pos - 1]; on success pos is past its
  // closing quote.
  std::optional<std::string> ParseQuoted(std::string_view line, std::size_t& pos) {
    std::string text;
    for (std::size_t i = pos; i < line.size(); ++i) {
      if (line[i] == '"') {
        pos = i + 1;
        return text;
      }
      if (line[i] == '\\') {
        // Two escapes exist, so "C:\\Temp" reads as C:\Temp. The step below moves onto the escaped
        // character, which is then added as it is and, if a quote, does not end the text.
        if (i + 1 == line.size() || (line[i + 1] != '\\' && line[i + 1] != '"')) {
          Report(line_, "a backslash in quoted text must be followed by '\\' or '\"'");
          return std::nullopt;
        }
        ++i;
      }
      text += line[i];
    }
    Report(line_, "missing closing quote");
    return std::nullopt;
  }

  std::optional<RegistryValue> ParseData(std::string_view data) {
    if (!data.empty() && data.front() == '"') {
      std::size_t pos = 1;
      std::optional<std::string> text = ParseQuoted(data, pos);
      if (!text) return std::nullopt;
      // The data arrives trimmed, so whatever is left here is more than blanks.
      if (pos != data.size()) {
        Report(line_, "unexpected text after the closing quote: " + Quote(data.substr(pos)));
        return std::nullopt;
      }
      RegistryValue value{RegistryType::kString, {text->begin(), text->end()}};
      // Stored strings carry their terminating NUL, which the quoted form leaves out.
      value.data.push_back(0);
      return value;
    }
    if (data == "-") {
      Report(line_, "deleting values is not supported; line ignored");
      return std::nullopt;
    }
    if (StartsWithNoCase(data, "dword:")) {
      const std::optional<std::uint32_t> number = ParseHexNumber(Trim(data.substr(6)), 8);
      if (!number) {
        Report(line_, "dword needs 1 to 8 hex digits: " + Quote(data));
        return std::nullopt;
      }
      return RegistryValue{RegistryType::kDword, DwordBytes(*number)};
    }
    if (StartsWithNoCase(data, "hex:")) return ParseHexValue(RegistryType::kBinary, data.substr(4));
    if (StartsWithNoCase(data, "hex(")) {
      const std::size_t close = data.find(')');
      const std::optional<std::uint32_t> type = close == std::string_view::npos
                                                    ? std::nullopt
                                                    : ParseHexNumber(data.substr(4, close - 4), 8);
      // Without a closing parenthesis the type is nullopt, and the first test stops before close
      // is used as an index. For "hex(2):" the parenthesis is at 5, the type is the one character
      // at 4 and the list starts at 7.
      if (!type || close + 1 == data.size() || data[close + 1] != ':') {
        Report(line_, "hex type must read hex(N): with N of 1 to 8 hex digits");
        return std::nullopt;
      }
      // Types without an enumerator are kept under their number; they are treated as raw bytes.
      return ParseHexValue(static_cast<RegistryType>(*type), data.substr(close + 2));
    }
    Report(line_, "unrecognised value data " + Quote(data));
    return std::nullopt;
  }

  std::optional<RegistryValue> ParseHexValue(RegistryType type, std::string_view list) {
    const std::size_t value_line = line_;
    std::optional<std::vector<std::uint8_t>> bytes = ParseHexList(list);
    if (!bytes) return std::nullopt;
    // Under a REGEDIT4 header text bytes are taken as they stand, without conversion.
    if (!unicode_ || !IsTextType(type)) return RegistryValue{type, std::move(*bytes)};
    if (bytes->size() % 2 != 0) {
      Report(value_line, "UTF-16 text with an odd number of bytes");
      return std::nullopt;
    }
    // The terminator is part of the list and is converted with the text: 41,00,00,00 becomes 'A'
    // and one NUL. None is added when the list has none.
    const std::string text = Utf16LeToUtf8(*bytes);
    return RegistryValue{type, {text.begin(), text.end()}};
  }

  // Reads comma-separated bytes, following lines that end with a backslash. After an
  // error the rest of the continuation is still consumed, so that it is not reported
  // again line by line.
  std::optional<std::vector<std::uint8_t>> ParseHexList(std::string_view segment) {
    std::vector<std::uint8_t> bytes;
    bool failed = false;
    while (true) {
      segment = Trim(segment);
      const bool continued = !segment.empty() && segment.back() == '\\';
      if (continued) segment.remove_suffix(1);
      // Once a segment has failed, the later ones are skipped over undecoded, so one value yields
      // one diagnostic.
      if (!failed && !AppendHexBytes(segment, continued, bytes)) failed = true;
      if (!continued) break;
      // line_ has not moved yet, so the line that fails this test is still read by the main loop
      // as a section, value or comment of its own.
      if (!IsContinuation(line_ + 1)) {
        if (!failed) Report(line_, "line ends with '\\' but no continuation line follows");
        return std::nullopt;
      }
      segment = lines_[++line_];
    }
    if (failed) return std::nullopt;
    return bytes;
  }

  bool AppendHexBytes(std::string_view segment, bool continued, std::vector<std::uint8_t>& bytes) {
    segment = Trim(segment);
    // The comma before a line break belongs to the wrapping and no byte has to follow it on this
    // line. On the last line it is left in place, and the empty token after it is reported as a
    // missing byte.
    if (continued && !segment.empty() && segment.back() == ',') segment.remove_suffix(1);
    // An empty list is valid: "hex:" alone is a binary value of zero bytes.
    if (segment.empty()) return true;
    while (true) {
      const std::size_t comma = segment.find(',');
      const std::string_view token = Trim(segment.substr(0, comma));
      const std::optional<std::uint32_t> byte = ParseHexNumber(token, 2);
      if (!byte) {
        Report(line_, token.empty() ? "missing byte in hex list" : "bad hex byte " + Quote(token));
        return false;
      }
      bytes.push_back(static_cast<std::uint8_t>(*byte));
      if (comma == std::string_view::npos) return true;
      segment.remove_prefix(comma + 1);
    }
  }

  bool IsContinuation(std::size_t index) const {
    if (index >= lines_.size()) return false;
    const std::string_view line = Trim(lines_[index]);
    // Hex bytes cannot begin with any of these characters, so such a line starts something new
    // even though the line before it ended with a backslash.
    return !line.empty() && line.front() != '[' && line.front() != '"' && line.front() != '@' &&
           line.front() != ';';
  }

  // Views into the text passed to the constructor.
  std::vector<std::string_view> lines_;
  std::size_t line_ = 0;  // index of the line being read
  bool unicode_ = false;
  bool in_section_ = false;
  RegistryTreeNode* key_ = nullptr;  // null inside a section whose values are ignored
  RegistryParseResult result_;
};

// Writes exactly the given number of digits, highest first, with leading zeros: 0x1f in 2 digits
// takes shift 4 for '1', then shift 0 for 'f'.
void AppendHexDigits(std::string& out, std::uint32_t value, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kDigits[value >> shift & 0xF];
}

// Adds just the two escapes that ParseQuoted undoes. Line breaks are not escaped, so they must not
// reach this function.
void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

// A string fits the quoted form when it is one line of text with its terminating NUL.
bool IsQuotableString(const std::vector<std::uint8_t>& data) {
  // The test for empty data comes first because end() - 1 below needs an element. An inner NUL or
  // a line break sends the string to the hex form, where it survives reading back.
  return !data.empty() && data.back() == 0 &&
         std::none_of(data.begin(), data.end() - 1,
                      [](std::uint8_t c) { return c == 0 || c == '\r' || c == '\n'; });
}

void AppendValue(std::string& out, const RegistryNamedValue& named) {
  // The first line's width includes the value name, so a long name makes the hex list wrap
  // earlier.
  const std::size_t line_start = out.size();
  if (named.name.empty()) {
    out += '@';
  } else {
    AppendQuoted(out, named.name);
  }
  out += '=';
  const RegistryValue& value = named.value;
  // A string that is not quotable, or a dword that is not 4 bytes long, falls through to the hex
  // form with its type number, which keeps type and size intact.
  if (value.type == RegistryType::kString && IsQuotableString(value.data)) {
    AppendQuoted(out, std::string_view(reinterpret_cast<const char*>(value.data.data()),
                                       value.data.size() - 1));
  } else if (value.type == RegistryType::kDword && value.data.size() == 4) {
    out += "dword:";
    AppendHexDigits(out, DwordFromBytes(value.data), 8);
  } else {
    if (value.type == RegistryType::kBinary) {
      out += "hex:";
    } else {
      const auto type = static_cast<std::uint32_t>(value.type);
      // Finds the fewest digits that hold the type: 7 gives "hex(7)", 0x1f gives "hex(1f)". The
      // bound of 8 is tested first, since shifting a 32-bit number by 32 is undefined.
      int digits = 1;
      while (digits < 8 && type >> (digits * 4) != 0) ++digits;
      out += "hex(";
      AppendHexDigits(out, type, digits);
      out += "):";
    }
    const std::vector<std::uint8_t> bytes =
        IsTextType(value.type) ? Utf8ToUtf16Le(value.data) : value.data;
    std::size_t wrap_from = line_start;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      AppendHexDigits(out, bytes[i], 2);
      // No comma or line wrap may follow the last byte, or the parser would look for more.
      if (i + 1 == bytes.size()) break;
      out += ',';
      if (out.size() - wrap_from >= kHexLineWidth) {
        out += '\\';
        out += kLineEnd;
        // Taken before the indent is added, so its two blanks count towards the width of the new
        // line.
        wrap_from = out.size();
        out += "  ";
      }
    }
  }
  out += kLineEnd;
}

// Where a subkey of this name is, or would go, in the sorted subkeys.
template <typename Subkeys>
auto FindPlace(Subkeys& subkeys, std::string_view name) {
  // Gives the first subkey that does not sort before the name, which may be another key or the
  // end. Callers have to compare the names before using it as a match; otherwise it is the place
  // to insert at.
  return std::lower_bound(subkeys.begin(), subkeys.end(), name,
                          [](const auto& key, std::string_view wanted) {
                            return RegistryNameLess{}(key->name(), wanted);
                          });
}

}  // namespace

bool RegistryNameLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // Compared as unsigned, so UTF-8 bytes above 0x7F sort after ASCII whether or not char is
    // signed. Folding to upper case matters to the order too: '_' (0x5F) comes after every letter,
    // as 'Z' is 0x5A.
    return static_cast<unsigned char>(FoldUpper(x)) < static_cast<unsigned char>(FoldUpper(y));
  });
}

const RegistryTreeNode* RegistryTreeNode::FindKey(std::string_view path) const {
  const RegistryTreeNode* node = this;
  for (std::string_view part : SplitKeyPath(path)) {
    // The empty path splits into one empty part, so skipping it is also what makes "" return this
    // key.
    if (part.empty()) continue;
    const auto it = FindPlace(node->subkeys_, part);
    if (it == node->subkeys_.end() || !NamesEqual((*it)->name_, part)) return nullptr;
    node = it->get();
  }
  return node;
}

RegistryTreeNode& RegistryTreeNode::AddKey(std::string_view path) {
  RegistryTreeNode* node = this;
  for (std::string_view part : SplitKeyPath(path)) {
    if (part.empty()) continue;
    auto it = FindPlace(node->subkeys_, part);
    if (it == node->subkeys_.end() || !NamesEqual((*it)->name_, part)) {
      // Inserting at the place found keeps the subkeys sorted, which the binary search relies on.
      // The vector may move its pointers, but the nodes stay put, so references returned earlier
      // remain valid. The first spelling of a name is the one kept.
      it = node->subkeys_.insert(it, std::make_unique<RegistryTreeNode>(std::string(part)));
    }
    node = it->get();
  }
  return *node;
}

const RegistryValue* RegistryTreeNode::FindValue(std::string_view name) const {
  // The map compares with RegistryNameLess, so letter case is ignored and the view is looked up
  // without building a string.
  const auto it = value_index_.find(name);
  return it == value_index_.end() ? nullptr : &values_[it->second].value;
}

RegistryTreeNode& RegistryTreeNode::SetValue(std::string_view name, RegistryValue value) {
  // The current size is the index the new value will get from push_back below. Values are not
  // removed or reordered, so the indexes in the map stay right.
  const auto [it, inserted] = value_index_.try_emplace(std::string(name), values_.size());
  if (inserted) {
    values_.push_back({std::string(name), std::move(value)});
  } else {
    values_[it->second].value = std::move(value);
  }
  return *this;
}

RegistryTreeNode& RegistryTreeNode::SetString(std::string_view name, std::string_view text) {
  RegistryValue value{RegistryType::kString, {text.begin(), text.end()}};
  // The terminator is added here, so callers pass text without it.
  value.data.push_back(0);
  return SetValue(name, std::move(value));
}

RegistryTreeNode& RegistryTreeNode::SetDword(std::string_view name, std::uint32_t value) {
  return SetValue(name, {RegistryType::kDword, DwordBytes(value)});
}

RegistryTreeNode& RegistryTreeNode::SetBinary(std::string_view name,
                                              std::span<const std::uint8_t> bytes) {
  return SetValue(name, {RegistryType::kBinary, {bytes.begin(), bytes.end()}});
}

RegistryParseResult ParseRegistryFile(std::span<const std::uint8_t> bytes) {
  // Must stay a named local: the parser holds views into it until Run returns, while the result
  // owns copies of what it needs.
  const std::string text = DecodeFileText(bytes);
  return Parser(text).Run();
}

std::string WriteRegistryFile(const RegistryTree& tree) {
  std::string out(kHeaderVersion5);
  out += kLineEnd;
  out += kLineEnd;
  struct Pending {
    const RegistryTreeNode* node;
    std::string path;
  };
  // An explicit stack rather than recursion: a built tree may be arbitrarily deep.
  std::vector<Pending> pending{{&tree.root(), tree.root().name()}};
  while (!pending.empty()) {
    // Taken out before anything is pushed, as a push may reallocate the stack and leave a
    // reference into it dangling.
    const Pending current = std::move(pending.back());
    pending.pop_back();
    const RegistryTreeNode& node = *current.node;
    // Keys without values still get a section, otherwise an empty key would be lost when the file
    // is read back.
    if (&node != &tree.root() || !node.values().empty()) {
      out += '[';
      out += current.path;
      out += ']';
      out += kLineEnd;
      for (const RegistryNamedValue& value : node.values()) AppendValue(out, value);
      out += kLineEnd;
    }
    // Pushed in reverse so that the first subkey is popped first. With subkeys A and B, B goes in
    // below A, and A's own subkeys then land on top of B, so the whole branch of A is written
    // before B.
    for (auto it = node.subkeys().rbegin(); it != node.subkeys().rend(); ++it) {
      pending.push_back({it->get(), current.path + '\\' + (*it)->name()});
    }
  }
  return out;
}

}  // namespace kodr::platform
