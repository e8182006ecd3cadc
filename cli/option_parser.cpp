/*
 * Translates option tables into the forms getopt_long reads, runs it over private copies of the
 * words and gathers the results into a Line, or words the first refusal as a LineError. An
 * option's key ties the steps together: getopt_long returns it for the short and the long spelling
 * alike, and names in messages are looked up by it. The parser's position lives in getopt's
 * globals, so two parses must not run at once.
 */
#include "cli/option_parser.h"

#include <getopt.h>

#include <algorithm>
#include <iterator>

namespace kodr::cli {

namespace {

constexpr int kVersionKey = kLongOnly - 1;  // below every program's own long-only keys
constexpr int kMissingValue = ':';
constexpr int kRefused = '?';

const Option kStandard[] = {{'h', "help", false}, {kVersionKey, "version", false}};

const Option* Find(std::span<const Option> options, int key) {
  // The spans are copied but their elements are not, so the pointer returned stays valid as long
  // as the caller's table.
  for (const auto list : {options, std::span<const Option>(kStandard)}) {
    const auto it =
        std::find_if(list.begin(), list.end(), [&](const Option& o) { return o.key == key; });
    if (it != list.end()) return &*it;
  }
  return nullptr;
}

// As written: "--count" when the user wrote the long name, else "-n".
std::string Named(const Option& option, std::string_view written = {}) {
  // Keys from kVersionKey (255) up have no letter to show, so they take the long form even when no
  // written word is given.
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
  // A known key without a missing value means a long flag was given one, as in "--help=x".
  if (known != nullptr) return {Named(*known, text) + " takes no value"};
  if (unknownKey != 0) return {std::string("unknown option -") + static_cast<char>(unknownKey)};
  // Unknown long options leave no key, so the word itself is quoted up to its value: "--bogus=5"
  // is reported as "--bogus".
  text = text.substr(0, text.find('='));
  return {"unknown option " + std::string(text)};
}

// getopt_long's view of the options: a short option string and a long option table.
struct Grammar {
  std::string shortOptions =
      ":";  // leading ':': a missing value is told apart from an unknown option
  std::vector<option> longOptions;
};

// For one option {'n', "count", true} the short string becomes ":hn:" and the long table holds
// help, version, count and the terminator.
Grammar GrammarOf(std::span<const Option> options) {
  Grammar grammar;
  grammar.longOptions.reserve(std::size(kStandard) + options.size() + 1);
  for (const auto list : {std::span<const Option>(kStandard), options}) {
    for (const Option& o : list) {
      if (o.key < kVersionKey) {
        grammar.shortOptions += static_cast<char>(o.key);
        if (o.takesValue) grammar.shortOptions += ':';
      }
      if (o.name != nullptr) {
        grammar.longOptions.push_back(
            {o.name, o.takesValue ? required_argument : no_argument, nullptr, o.key});
      }
    }
  }
  // getopt_long gets no table length and stops at this all-zero entry.
  grammar.longOptions.push_back({nullptr, 0, nullptr, 0});
  return grammar;
}

// getopt_long reorders its vector and keeps its place in globals: it gets copies, and
// starts afresh (optind 0) on every call.
struct Words {
  explicit Words(std::span<const std::string_view> args) {
    words.insert(words.end(), args.begin(), args.end());
    argv.reserve(words.size() + 1);
    // Pointers are taken only once every word is in place, since growing the vector would move the
    // strings.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    optind = 0;
    opterr = 0;
  }
  int Count() const { return static_cast<int>(words.size()); }
  const char* At(int i) const { return argv[static_cast<std::size_t>(i)]; }

  std::vector<std::string> words{"program"};
  std::vector<char*> argv;
};

}  // namespace

std::variant<Line, LineError> ParseLine(std::span<const std::string_view> args,
                                        std::span<const Option> options) {
  const Grammar grammar = GrammarOf(options);
  Words words(args);
  Line line;
  for (;;) {
    const int key = getopt_long(words.Count(), words.argv.data(), grammar.shortOptions.c_str(),
                                grammar.longOptions.data(), nullptr);
    if (key == -1) break;
    if (key == kMissingValue || key == kRefused) {
      return Refusal(options, key, optopt, words.At(optind - 1));
    }
    // Help or version ends parsing at once: "--help --bogus" shows the help, while "--bogus
    // --help" is refused.
    if (key == 'h' || key == kVersionKey) {
      line.asked = key == 'h' ? Asked::kHelp : Asked::kVersion;
      return line;
    }
    line.options.push_back({key, optarg != nullptr ? optarg : ""});
  }
  // getopt_long has moved the operands behind the options, and optind is the first of them.
  for (int i = optind; i < words.Count(); ++i) line.operands.emplace_back(words.At(i));
  return line;
}

std::string OptionName(std::span<const Option> options, int key) {
  const Option* option = Find(options, key);
  return option != nullptr ? Named(*option) : "?";
}

}  // namespace kodr::cli
