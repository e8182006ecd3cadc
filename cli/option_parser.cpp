#include "cli/option_parser.h"

#include <getopt.h>

#include <algorithm>

namespace kodr::cli {

namespace {

constexpr int kVersionKey = kLongOnly - 1;  // below every program's own long-only keys
constexpr int kMissingValue = ':';
constexpr int kRefused = '?';

const Option kStandard[] = {{'h', "help", false}, {kVersionKey, "version", false}};

const Option* Find(std::span<const Option> options, int key) {
  for (const auto list : {options, std::span<const Option>(kStandard)}) {
    const auto it =
        std::find_if(list.begin(), list.end(), [&](const Option& o) { return o.key == key; });
    if (it != list.end()) return &*it;
  }
  return nullptr;
}

// As written: "--count" when the user wrote the long name, else "-n".
std::string Named(const Option& option, std::string_view written = {}) {
  const bool longName =
      option.name != nullptr && (written.starts_with("--") || option.key >= kVersionKey);
  if (!longName) return std::string("-") + static_cast<char>(option.key);
  return std::string("--") + option.name;
}

// What getopt_long refused, named as the user wrote it.
LineError Refusal(std::span<const Option> options, int returned, int unknownKey,
                  const char* written) {
  std::string_view text = written != nullptr ? written : "";
  const Option* known = unknownKey != 0 ? Find(options, unknownKey) : nullptr;
  if (returned == kMissingValue && known != nullptr)
    return {Named(*known, text) + " needs a value"};
  if (known != nullptr) return {Named(*known, text) + " takes no value"};
  if (unknownKey != 0) return {std::string("unknown option -") + static_cast<char>(unknownKey)};
  text = text.substr(0, text.find('='));
  return {"unknown option " + std::string(text)};
}

}  // namespace

std::variant<Line, LineError> ParseLine(std::span<const std::string_view> args,
                                        std::span<const Option> options) {
  // Leading ':': a missing value is told apart from an unknown option.
  std::string shortOptions = ":";
  std::vector<option> longOptions;
  for (const auto list : {std::span<const Option>(kStandard), options}) {
    for (const Option& o : list) {
      if (o.key < kVersionKey) {
        shortOptions += static_cast<char>(o.key);
        if (o.takesValue) shortOptions += ':';
      }
      if (o.name != nullptr) {
        longOptions.push_back(
            {o.name, o.takesValue ? required_argument : no_argument, nullptr, o.key});
      }
    }
  }
  longOptions.push_back({nullptr, 0, nullptr, 0});

  // getopt_long reorders its vector and keeps its place in globals: it gets copies, and
  // starts afresh (optind 0) on every call.
  std::vector<std::string> words{"program"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());
  optind = 0;
  opterr = 0;

  Line line;
  for (;;) {
    const int key =
        getopt_long(argc, argv.data(), shortOptions.c_str(), longOptions.data(), nullptr);
    if (key == -1) break;
    if (key == kMissingValue || key == kRefused) {
      return Refusal(options, key, optopt, argv[static_cast<std::size_t>(optind - 1)]);
    }
    if (key == 'h' || key == kVersionKey) {
      line.asked = key == 'h' ? Asked::kHelp : Asked::kVersion;
      return line;
    }
    line.options.push_back({key, optarg != nullptr ? optarg : ""});
  }
  for (int i = optind; i < argc; ++i) line.operands.emplace_back(argv[static_cast<std::size_t>(i)]);
  return line;
}

std::string OptionName(std::span<const Option> options, int key) {
  const Option* option = Find(options, key);
  return option != nullptr ? Named(*option) : "?";
}

}  // namespace kodr::cli
