#include "diag/report/texts.h"

#include <array>

namespace kodr::diag {
namespace {

struct TextRow {
  TextId id;
  std::string_view english;
  std::string_view japanese;
};

// Texts that end in blanks keep them: the labels are followed directly by their value.
constexpr std::array kTexts{
    TextRow{TextId::kEndCaption, "End Diagnosis", "診断完了の確認"},
    TextRow{TextId::kEndMessage, "Diagnosis had completed.", "診断を完了しました。"},
    TextRow{TextId::kTitle, "NAMIRO CAN(WDM) Diagnosis Report", "NAMIRO CAN(WDM) 診断レポート"},
    TextRow{TextId::kProgram, "Diagnosis Program: ", "診断プログラム："},
    TextRow{TextId::kDate, "Date:", "診断日："},
    TextRow{TextId::kCheckFiles, "1.Check Files", "1.ファイル診断結果"},
    TextRow{TextId::kDriverFiles,
            "    Driver Files       : ", "    ドライバファイル            ："},
    TextRow{TextId::kInstalled, "Installed.", "インストールされています。"},
    TextRow{TextId::kNotInstalled, "Not installed.", "ファイルがありません。"},
    TextRow{TextId::kFiles, "Files", "関連ファイル"},
    TextRow{TextId::kConfiguration, "2.Settings of Configuration", "2.コンフィグレーション設定"},
    TextRow{TextId::kDeviceName, "    Device Name      : ", "    デバイス名         ："},
    TextRow{TextId::kBoardName, "    Board Name       : ", "    ボード名           ："},
    TextRow{TextId::kBoardId, "    Board ID         : ", "    ボードID           ："},
    TextRow{TextId::kSettings, "Settings", "設定情報"},
    TextRow{TextId::kDetails, "3.Details", "3.詳細情報"},
    TextRow{TextId::kRomRevision, "    ROM Revision     : ", "    ROMリビジョン      ："},
    TextRow{TextId::kBoardRevision, "    Board Revison    : ", "    ボードリビジョン   ："},
    TextRow{TextId::kNoBoard, "No board is installed into the registry.",
            "ボードが登録されていないため、診断プログラムを実行できません。"},
    TextRow{TextId::kFirmwareVersion, "    Firmware Version : ", "    Firmwareバージョン ："},
    TextRow{TextId::kSerialNumber, "    Serial Number    : ", "    シリアルナンバー   ："},
    TextRow{TextId::kCannotOpenReport, "Cannot open report file.(KODRREP.TXT)",
            "診断レポートファイル(KODRREP.TXT)をオープンできませんでした。"},
    TextRow{TextId::kCannotShowReport, "Cannot show report file by  notepad.exe.",
            "Notepad,exeでレポートファイルを開けませんでした。"},
    TextRow{TextId::kSaveTitle, "A diagnostic result is saved in a file. ",
            "診断結果をファイルに保存"},
};

}  // namespace

std::string_view Text(TextId id, platform::Language language) {
  for (const TextRow& row : kTexts) {
    if (row.id == id) return language == platform::Language::kJapanese ? row.japanese : row.english;
  }
  return {};
}

std::string_view WindowCaption(platform::Language language) {
  return language == platform::Language::kJapanese ? "NAMIRO CAN 診断レポート"
                                                   : "NAMIRO CAN Diagnosis Report";
}

}  // namespace kodr::diag
