// The program's string table in English and Japanese (UTF-8), by identifier.
#pragma once

#include <string_view>

#include "platform/system.h"

namespace kodr::diag {

enum class TextId {
  kEndCaption = 130,
  kEndMessage = 131,
  kTitle = 132,
  kProgram = 133,
  kDate = 134,
  kCheckFiles = 135,
  kDriverFiles = 136,
  kInstalled = 137,
  kNotInstalled = 138,
  kFiles = 139,
  kConfiguration = 140,
  kDeviceName = 141,
  kBoardName = 142,
  kBoardId = 145,
  kSettings = 146,
  kDetails = 147,
  kRomRevision = 148,
  kBoardRevision = 149,
  kNoBoard = 150,
  kFirmwareVersion = 151,
  kSerialNumber = 152,
  kCannotOpenReport = 200,
  kCannotShowReport = 201,
  kSaveTitle = 202,
};

std::string_view Text(TextId id, platform::Language language);

// Caption of the program's window.
std::string_view WindowCaption(platform::Language language);

// Caption of the message that no device could be surveyed; the same in both languages.
inline constexpr std::string_view kNoBoardCaption = "CAN Diagnosis";

// File name the save dialog proposes and the report path until the user picks one.
inline constexpr std::string_view kDefaultReportName = "KODRREP.TXT";

}  // namespace kodr::diag
