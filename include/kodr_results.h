/* Result codes of the kodr CAN library: one row per code with its name, its English
 * text and its Japanese text (UTF-8). Every other table is generated from this one. */
#ifndef KODR_RESULTS_H
#define KODR_RESULTS_H

/* X(code, NAME, english, japanese) */
#define KODR_RESULT_MAP(X)                                                                         \
  X(0, SUCCESS, "Normality completion.", "正常終了")                                               \
  X(1, RESOURCE, "Failed in the acquisition of the resource.", "リソースの取得に失敗しました")     \
  X(2, INTERRUPT_REGISTRATION, "Failed in the registration of the interruption routine.",          \
    "割り込みルーチンの登録に失敗しました")                                                        \
  X(3, MEMORY, "Failed in the allocation of the memory.", "メモリの割り当てに失敗しました")        \
  X(4, REGISTRY, "Failed in the access of registry.", "レジストリのアクセスに失敗しました")        \
  X(7, RESUMED_FROM_STANDBY,                                                                       \
    "Execute CanResetDevice function because the device has recovered from standby mode.",         \
    "スタンバイモードから復帰したため、CanResetDevice関数を実行してください")                      \
  X(8, DRIVER_FILE_NOT_FOUND, "Initialization failed because kodr.sys is not found.",              \
    "kodr.sysファイルが見つからないため初期化できません")                                          \
  X(9, LIBRARY_VERSION_UNREADABLE,                                                                 \
    "Initialization failed because the file version of kodr.dll cannot be acquired.",              \
    "kodr.dllファイルのバージョン情報が取得できないため初期化できません")                          \
  X(10, DRIVER_VERSION_UNREADABLE,                                                                 \
    "Initialization failed because the file version of kodr.sys cannot be acquired.",              \
    "kodr.sysファイルのバージョン情報が取得できないため初期化できません")                          \
  X(11, VERSION_MISMATCH,                                                                          \
    "Initialization failed because the file version of kodr.dll is not same as kodr.sys.",         \
    "kodr.dllとkodr.sysのバージョン情報が一致しないため初期化できません")                          \
  X(10000, UNKNOWN_DEVICE_NAME,                                                                    \
    "The devicename which wasn't registered by a device manager was specified.",                   \
    "デバイスマネージャーに登録されていないデバイス名が指定されました")                            \
  X(10001, INVALID_ID, "Invalid ID was specified.", "無効なIDが指定されました")                    \
  X(10002, DRIVER_NOT_CALLABLE, "Driver can't be called.", "ドライバを呼び出せません")             \
  X(10003, FILE_CREATE, "Failed in the creation of the file.", "ファイルの作成に失敗しました")     \
  X(10004, FILE_CLOSE, "Failed in the closing of the file.", "ファイルのクローズに失敗しました")   \
  X(10005, THREAD_CREATE, "Failed in the creation of the thread.", "スレッドの作成に失敗しました") \
  X(10016, DEVICE_MISMATCH,                                                                        \
    "The device yor are trying to access dose not match the registered device information",        \
    "アクセスしようとしたデバイスが登録されているデバイス情報と一致しません")                      \
  X(10050, DEVICE_NAME_NOT_FOUND, "Specified device name is not found. Please check spelling.",    \
    "指定したデバイス名称が見つかりません。スペルを確認してください")                              \
  X(10051, NO_MORE_DEVICE, "No more device.", "利用可能なデバイスが見つかりません")                \
  X(10052, INFO_TYPE_INVALID, "Infomation type is invalid.",                                       \
    "指定したデバイス情報タイプが範囲外です")                                                      \
  X(10053, DEVICE_INFO_NOT_FOUND, "Not found device infomation.",                                  \
    "情報取得でデバイスの情報が見つかりませんでした。")                                            \
  X(10100, INVALID_BUFFER, "Invalid data buffer address.", "データバッファアドレスが不正です。")   \
  X(10200, INVALID_WINDOW, "Window handle is invalid.", "ウィンドウハンドルが指定可能範囲外です")  \
  X(10300, EVENT_TYPE_RANGE, "Event type is out of range.",                                        \
    "イベントタイプが指定可能範囲外です。")                                                        \
  X(10400, INVALID_CALLBACK, "Invalid callback address.",                                          \
    "コールバック関数のアドレスが無効です。")                                                      \
  X(20000, DEVICE_MEMORY, "Failed in the allocation of the memory.", "メモリ確保に失敗しました")   \
  X(20001, NOT_SUPPORTED, "This function can't be used by this device.",                           \
    "このデバイスではこの関数は使用できません。")                                                  \
  X(20002, DEVICE_BUSY, "Can not use while by another decice works.",                              \
    "デバイスが動作中のため実行できません。")                                                      \
  X(20003, IN_USE_BY_OTHER_PROCESS, "Can not use becouse another process is using the device.",    \
    "他のプロセスがデバイスを使用しているため、実行できません。")                                  \
  X(20004, NO_PROCESS_INFO, "Process information is not found.", "プロセス情報が見つかりません。") \
  X(20100, MONITOR_MODE_RANGE, "Monitor mode is out of the settable range.",                       \
    "モニターモードが設定可能範囲外です。")                                                        \
  X(20101, CHANNEL_RANGE, "The channel number is out of the settable range.",                      \
    "チャネル番号が設定可能範囲外です。")                                                          \
  X(20102, FRAME_FORMAT_RANGE, "Data frame format is out of the settable range.",                  \
    "データフレームフォーマットが設定可能範囲外です。")                                            \
  X(20110, BITRATE_RANGE, "Bitrate is out of the settable range.",                                 \
    "ビットレートが設定可能範囲外です。")                                                          \
  X(20120, TSEG1_RANGE, "Time segment 1 is outside the settable range.",                           \
    "時間セグメント1が設定可能範囲外です。")                                                       \
  X(20121, SJW_RANGE, "Sync jump width is out of the settable range.",                             \
    "同期ジャンプ幅が設定可能範囲外です。")                                                        \
  X(20122, TSEG2_RANGE, "Time segment 2 is outside the settable range.",                           \
    "時間セグメント2が設定可能範囲外です。")                                                       \
  X(20130, ARB_BITRATE_RANGE, "Arbitration bitrate is outside the settable range.",                \
    "アービトレーションビットレートが設定可能範囲外です。")                                        \
  X(20131, ARB_TSEG1_RANGE, "Arbitration time segment 1 is outside the settable range.",           \
    "アービトレーション時間セグメント1が設定可能範囲外です。")                                     \
  X(20132, ARB_SJW_RANGE, "Arbitration synchronous jump width is outside the settable range.",     \
    "アービトレーション同期ジャンプ幅が設定可能範囲外です。")                                      \
  X(20133, ARB_TSEG2_RANGE, "Arbitration time segment 2 is outside the settable range.",           \
    "アービトレーション時間セグメント2が設定可能範囲外です。")                                     \
  X(20140, DATA_BITRATE_RANGE, "Data bitrate is out of the settable range.",                       \
    "データビットレートが設定可能範囲外です。")                                                    \
  X(20141, DATA_TSEG1_RANGE, "Data time segment 1 is outside the settable range.",                 \
    "データ時間セグメント1が設定可能範囲外です。")                                                 \
  X(20142, DATA_SJW_RANGE, "Data synchronization jump width is outside the settable range.",       \
    "データ同期ジャンプ幅が設定可能範囲外です。")                                                  \
  X(20143, DATA_TSEG2_RANGE, "Data time segment 2 is outside the settable range.",                 \
    "データ時間セグメント2が設定可能範囲外です。")                                                 \
  X(20144, TIMING_COMBINATION,                                                                     \
    "Communication timing parameters are not settable for this combination.",                      \
    "通信タイミングパラメータが設定不可能な組み合わせです。")                                      \
  X(20150, MESSAGE_COUNT_RANGE, "Number of messages is out of the settable range.",                \
    "メッセージ数が設定可能範囲外です。")                                                          \
  X(20151, MESSAGE_TYPE_RANGE, "Message type is outside the settable range.",                      \
    "メッセージタイプが設定可能範囲外です。")                                                      \
  X(20160, DATA_LENGTH_RANGE, "Data length is outside the settable range.",                        \
    "データ長が設定可能範囲外です。")                                                              \
  X(20170, CAN_ID_RANGE, "CAN ID is outside the settable range.", "CAN IDが設定可能範囲外です。")  \
  X(20180, TIMEOUT_RANGE, "Timeout time is outside the settable range.",                           \
    "タイムアウト時間が設定可能範囲外です。")                                                      \
  X(20200, BUS_ON, "Cannot execute because the buson.", "バスオンのため実行できません。")          \
  X(20201, BUS_OFF, "Cannot execute because the busoff", "バスオフのため実行できません。")         \
  X(20202, BUS_NOT_CONNECTED, "Cannot execute because the bus is not connected.",                  \
    "バス未接続のため実行できません。")                                                            \
  X(20220, RECEIVE_OVERFLOW, "Receive FIFO overflowed.", "受信FIFOがオーバーフローしました。")     \
  X(20250, TIMEOUT, "Timeout.", "タイムアウトしました。")                                          \
  X(20500, DEVICE_ACCESS, "The device could not be accessed normally.",                            \
    "デバイスに正常にアクセスできませんでした。")                                                  \
  X(22000, TRANSPORT_ACCESS, "Access error", "アクセスエラーです。")                               \
  X(22001, TRANSPORT_ACCESS_VIOLATION, "Access violation", "アクセス権違反です。")                 \
  X(22002, TRANSPORT_AREA, "Area error", "領域エラーです。")                                       \
  X(22003, TRANSPORT_ACCESS_SIZE, "Access size error", "アクセスサイズエラーです。")               \
  X(22004, TRANSPORT_PARAMETER, "Parameter error", "パラメータエラーです。")                       \
  X(22005, TRANSPORT_LENGTH, "Length error", "レングスエラーです。")                               \
  X(22006, TRANSPORT_RESOURCES, "Insufficient resources", "リソース不足です。")                    \
  X(22016, TRANSPORT_TIMEOUT, "Communications timeout", "通信タイムアウトが発生しました。")        \
  X(22017, TRANSPORT_HANDLE, "Handle error", "ハンドルエラーです。")                               \
  X(22018, TRANSPORT_CLOSE, "Close error", "クローズエラーです。")                                 \
  X(22064, TRANSPORT_WIRELESS_TIMEOUT, "Wireless communications timeout",                          \
    "無線通信タイムアウトが発生しました。")                                                        \
  X(22065, TRANSPORT_NO_DEVICE, "There is no device", "デバイスが存在しません。")                  \
  X(30000, RESERVED, "Reserved error code which isn't being used at present",                      \
    "現在使用されていない予備のエラーコードです。")

#endif /* KODR_RESULTS_H */
