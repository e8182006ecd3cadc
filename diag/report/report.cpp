/*
 * Writes the report strictly top to bottom: header, file check, selected device, then the details
 * of files and devices. WriteReport runs a short-lived Writer, which asks the providers for facts
 * as it goes and hands each line to the sink at once, so stopping early keeps the lines already
 * written. It can stop at three checkpoints, one after each of the first three sections. The
 * version and system-name helpers hold no state and work without a Writer.
 */
#include "diag/report/report.h"

#include <array>
#include <thread>

#include "diag/report/format.h"

namespace kodr::diag {
namespace {

constexpr int kMaxProcessors = 4;
constexpr std::size_t kProcessorValueLength = 255;

struct ProcessorRow {
  ProcessorField field;
  const char* label;
};
constexpr std::array kProcessorRows{
    ProcessorRow{ProcessorField::kName, "CPU "},
    ProcessorRow{ProcessorField::kIdentifier, "    "},
    ProcessorRow{ProcessorField::kVendor, "    "},
};

class Writer {
 public:
  Writer(const ReportInput& input, ReportFacts& facts, ReportSink& sink)
      : input_(input), facts_(facts), sink_(sink) {}

  bool Run() {
    Line(Text(TextId::kTitle));
    Line(Text(TextId::kProgram) + "Ver" + VersionText(facts_, facts_.ProgramPath()));
    Line(Text(TextId::kDate) + DateText() + "\n");
    Line("OS     : " + facts_.OperatingSystemName() + "\n");
    ProcessorLines();
    // The shift turns bytes into whole MByte, rounding down: 17179869184 gives 16384. An unknown
    // size leaves the line out.
    if (const auto memory = facts_.PhysicalMemoryBytes()) {
      Line(Printf("Memory : %llu MByte\n", static_cast<unsigned long long>(*memory >> 20)));
    }
    Line(std::string(60, '-'));
    if (Ending()) return false;

    Line(Text(TextId::kCheckFiles));
    Line(Text(TextId::kDriverFiles) +
         Text(AllFilesPresent() ? TextId::kInstalled : TextId::kNotInstalled));
    Line("");
    if (Ending()) return false;

    Line(Text(TextId::kConfiguration));
    DeviceBlock(input_.selected);
    Line("");
    if (Ending()) return false;

    Line(Text(TextId::kDetails));
    Line(Text(TextId::kFiles));
    for (const std::string& path : facts_.ExaminedFiles()) FileLine(path);
    Line(Text(TextId::kSettings));
    for (const DeviceRecord& device : input_.devices) DeviceBlock(device);
    Line("");
    return true;
  }

 private:
  const std::string& Text(TextId id) const { return input_.texts[id]; }
  void Line(const std::string& text) { sink_.WriteLine(text); }

  // A checkpoint: the report thread lets others run, then asks whether to go on.
  bool Ending() {
    std::this_thread::yield();
    return sink_.ProgramEnding();
  }

  std::string DateText() {
    const auto now = facts_.LocalNow();
    if (!now) return "";
    return Printf("%04d/%02d/%02d %02d:%02d:%02d", now->year, now->month, now->day, now->hour,
                  now->minute, now->second);
  }

  // Up to four processors, three lines each; a processor without its last value ends
  // the list, one with it is followed by an empty line.
  void ProcessorLines() {
    for (int processor = 0; processor < kMaxProcessors; ++processor) {
      bool lastPresent = false;
      for (const ProcessorRow& row : kProcessorRows) {
        std::string value = facts_.ProcessorValue(processor, row.field);
        // Cuts at the first zero byte, then to 255 bytes; without a zero byte find gives npos and
        // the first cut keeps everything.
        value = value.substr(0, value.find('\0')).substr(0, kProcessorValueLength);
        // Judged before blanks are stripped: a value of blanks alone counts as present and prints
        // as an empty text. Each row overwrites the flag, so after the loop it speaks for the
        // vendor row; a missing name or identifier costs just its own line.
        lastPresent = !value.empty();
        if (!lastPresent) continue;
        value.erase(0, value.find_first_not_of(' '));
        Line(Printf("%s   : %s", row.label, value.c_str()));
      }
      if (!lastPresent) return;
      Line("");
    }
  }

  bool AllFilesPresent() {
    bool all = true;
    // After the first missing file, the && keeps the remaining ones from being asked; an empty
    // list counts as all present.
    for (const std::string& path : facts_.ExaminedFiles()) all = all && facts_.FileExists(path);
    return all;
  }

  void FileLine(const std::string& path) {
    // Stays in place when the file's time cannot be read. Otherwise clearing the lowest bit turns
    // an odd second into the even one below, 37 into 36.
    std::string value = Text(TextId::kNotInstalled);
    if (const auto time = facts_.FileTime(path)) {
      // File times are shown in two-second steps, as the file system's date form keeps them.
      value =
          Printf("Ver%-15s %04d/%02d/%02d %02d:%02d:%02d", VersionText(facts_, path).c_str(),
                 time->year, time->month, time->day, time->hour, time->minute, time->second & ~1);
    }
    Line(Printf("        %-50s : %s", path.c_str(), value.c_str()));
  }

  void DeviceBlock(const DeviceRecord& device) {
    Line("    " + std::string(34, '-'));
    Line(Text(TextId::kDeviceName) + device.deviceName);
    Line(Text(TextId::kBoardName) + device.boardName);
    struct Optional {
      Show show;
      TextId label;
      const std::string& value;
    };
    const Optional lines[] = {
        {device.showBoardId, TextId::kBoardId, device.boardId},
        {device.showSerialNumber, TextId::kSerialNumber, device.serialNumber},
        {device.showRomRevision, TextId::kRomRevision, device.romRevision},
        {device.showBoardRevision, TextId::kBoardRevision, device.boardRevision},
        {device.showFirmwareVersion, TextId::kFirmwareVersion, device.firmwareVersion},
    };
    for (const Optional& line : lines) {
      // kEmpty hides a line just as kNo does, so a record never filled prints the two name labels
      // without values.
      if (line.show == Show::kYes) Line(Text(line.label) + line.value);
    }
  }

  // References, not copies: what they refer to must outlive the writer, as it does within
  // WriteReport's single expression.
  const ReportInput& input_;
  ReportFacts& facts_;
  ReportSink& sink_;
};

}  // namespace

bool WriteReport(const ReportInput& input, ReportFacts& facts, ReportSink& sink) {
  return Writer(input, facts, sink).Run();
}

std::string VersionText(ReportFacts& facts, const std::string& path) {
  if (auto version = facts.FileVersion(path)) return *version;
  return facts.FileExists(path) ? "--.--" : "";
}

std::string WindowsSystemName(const platform::WindowsVersion& version, std::uint16_t architecture) {
  if (version.major != 10) {
    std::string servicePack;
    for (const char16_t unit : version.servicePack) {
      servicePack.push_back(static_cast<char>(unit & 0xFF));
    }
    return Printf("Microsoft Windows NT family %u.%u.%u %s", version.major, version.minor,
                  version.build, servicePack.c_str());
  }
  const unsigned build = version.build & 0xFFFF;
  const char* name = "Microsoft Windows  NT family ";
  // Windows 10 and 11 share version 10.0, so the build decides: 19045 is named 10, 22631 is named
  // 11. Product type 1 is a workstation; other types take the server branch.
  if (version.minor == 0 && version.productType == 1) {
    name = build >= 22000 ? "Microsoft Windows 11 " : "Microsoft Windows 10 ";
  } else if (version.minor == 0) {
    // Thresholds run from high to low, as the first match wins: 17763 fails the first and gives
    // 2019, 14393 falls through to 2016.
    name = build >= 20348   ? "Microsoft Windows Server 2022 "
           : build >= 17763 ? "Microsoft Windows Server 2019 "
                            : "Microsoft Windows Server 2016 ";
  }
  const char* platform = architecture == platform::kArchitectureX64    ? " x64"
                         : architecture == platform::kArchitectureIa64 ? " IA64"
                                                                       : "";
  return Printf("%s%s %u.%u (Build %u)", name, platform, version.major, version.minor, build);
}

}  // namespace kodr::diag
