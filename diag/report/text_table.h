/* The diagnosis program's string table: one row per text with its identifier, its name,
 * its English text and its Japanese text (UTF-8). Texts that end in blanks keep them: the
 * labels are followed directly by their value. The program's compiled-in table and its
 * Windows string resources are both expanded from these rows, so this file holds
 * preprocessor definitions only. */
#ifndef KODR_DIAG_TEXT_TABLE_H
#define KODR_DIAG_TEXT_TABLE_H

/* X(id, name, english, japanese) */
#define KODR_PROBE_TEXTS(X)                                                               \
  X(130, kEndCaption, "End Diagnosis", "診断完了の確認")                                  \
  X(131, kEndMessage, "Diagnosis had completed.", "診断を完了しました。")                 \
  X(132, kTitle, "NAMIRO CAN(WDM) Diagnosis Report", "NAMIRO CAN(WDM) 診断レポート")      \
  X(133, kProgram, "Diagnosis Program: ", "診断プログラム：")                             \
  X(134, kDate, "Date:", "診断日：")                                                      \
  X(135, kCheckFiles, "1.Check Files", "1.ファイル診断結果")                              \
  X(136, kDriverFiles, "    Driver Files       : ", "    ドライバファイル            ：") \
  X(137, kInstalled, "Installed.", "インストールされています。")                          \
  X(138, kNotInstalled, "Not installed.", "ファイルがありません。")                       \
  X(139, kFiles, "Files", "関連ファイル")                                                 \
  X(140, kConfiguration, "2.Settings of Configuration", "2.コンフィグレーション設定")     \
  X(141, kDeviceName, "    Device Name      : ", "    デバイス名         ：")             \
  X(142, kBoardName, "    Board Name       : ", "    ボード名           ：")              \
  X(145, kBoardId, "    Board ID         : ", "    ボードID           ：")                \
  X(146, kSettings, "Settings", "設定情報")                                               \
  X(147, kDetails, "3.Details", "3.詳細情報")                                             \
  X(148, kRomRevision, "    ROM Revision     : ", "    ROMリビジョン      ：")            \
  X(149, kBoardRevision, "    Board Revison    : ", "    ボードリビジョン   ：")          \
  X(150, kNoBoard, "No board is installed into the registry.",                            \
    "ボードが登録されていないため、診断プログラムを実行できません。")                     \
  X(151, kFirmwareVersion, "    Firmware Version : ", "    Firmwareバージョン ：")        \
  X(152, kSerialNumber, "    Serial Number    : ", "    シリアルナンバー   ：")           \
  X(200, kCannotOpenReport, "Cannot open report file.(KODRREP.TXT)",                      \
    "診断レポートファイル(KODRREP.TXT)をオープンできませんでした。")                      \
  X(201, kCannotShowReport, "Cannot show report file by  notepad.exe.",                   \
    "Notepad,exeでレポートファイルを開けませんでした。")                                  \
  X(202, kSaveTitle, "A diagnostic result is saved in a file. ", "診断結果をファイルに保存")

/* Caption of the program's window. */
#define KODR_PROBE_CAPTION_EN "NAMIRO CAN Diagnosis Report"
#define KODR_PROBE_CAPTION_JA "NAMIRO CAN 診断レポート"

#endif
