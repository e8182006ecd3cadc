/*
 * Turns button presses into library calls and the answers into dialog text. Press picks a handler,
 * which reads its edits through the view, calls the function table and writes the return line; the
 * getters change their fields only on success. Presses run on the dialog's thread, whereas
 * Notified starts on the library's notification thread and moves to the dialog's thread for
 * everything it shows. Both sides read the atomic deviceId_, while opens_ and notified_ stay with
 * the dialog's thread and decide what CloseNotifiedDevices closes at the end.
 */
#include "Sample/logic/handlers.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <utility>

#include "Sample/logic/convert.h"

namespace kodr::sample {

namespace {

using C = Control;

constexpr int kDecimal = 10;
constexpr int kHexadecimal = 16;
// Edits are read through a buffer of 100 characters, the name goes out as 8-bit text.
constexpr std::size_t kNameBytes = 99;
constexpr int kLengthItems = 9;  // the length list offers 0 to 8
constexpr std::uint32_t kDataEdits = 8;

using Box = std::pair<Control, std::uint32_t>;
// SetAcceptance and GetAcceptance both walk this table, so a box stands for the same bit when it
// is read and when it is filled in.
constexpr std::array<Box, 6> kAcceptanceBoxes{{
    {C::kAcceptCan, KODR_MSG_CAN},
    {C::kAcceptCanFd, KODR_MSG_CANFD},
    {C::kAcceptRemote, KODR_MSG_REMOTE},
    {C::kAcceptBrs, KODR_MSG_BRS},
    {C::kAcceptStandard, KODR_MSG_STANDARD},
    {C::kAcceptExtended, KODR_MSG_EXTENDED},
}};
// No box stands for KODR_MSG_STANDARD: with kSendExtended unchecked, the type simply lacks
// KODR_MSG_EXTENDED.
constexpr std::array<Box, 5> kTransmitBoxes{{
    {C::kSendCan, KODR_MSG_CAN},
    {C::kSendCanFd, KODR_MSG_CANFD},
    {C::kSendRemote, KODR_MSG_REMOTE},
    {C::kSendBrs, KODR_MSG_BRS},
    {C::kSendExtended, KODR_MSG_EXTENDED},
}};

// Without a "0x" prefix or padding, since the text goes back into an edit: 0x7FF gives "7FF" and 0
// gives "0".
std::string UpperHex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%" PRIX32, value);
  return text;
}

}  // namespace

// The view is held by reference and must outlive the handlers; the function table and the target
// are copied, so temporaries will do for them.
DemoHandlers::DemoHandlers(Program program, DialogView& view, const LibraryApi& api,
                           NotifyTarget target)
    : program_(program), view_(view), api_(api), target_(target) {}

// One template serves both programs, so a control that this program lacks has identifier 0 and is
// skipped. Edits, boxes and drop-down lists need a non-null initial text.
void DemoHandlers::Initialise() {
  for (const TemplateItem& item : DialogTemplate()) {
    const int id = ItemId(item, program_);
    if (id == 0) continue;
    switch (item.kind) {
      case Kind::kEdit:
        view_.SetText(id, item.initial);
        break;
      case Kind::kCheckBox:
        view_.SetChecked(id, item.initial[0] == '1');
        break;
      case Kind::kDropDown:
        // The items must be in the list before SelectItem can find one by its text.
        for (int i = 0; i < kLengthItems; ++i) view_.AddItem(id, std::to_string(i));
        view_.SelectItem(id, item.initial);
        break;
      default:
        break;
    }
  }
  // The result fields are set after the template pass, so these values stand whatever the template
  // holds for them.
  SetUpReceiveList(view_);
  view_.SetText(Id(C::kStatus), "");
  view_.SetText(Id(C::kReturnLine), "");
  view_.SetText(Id(C::kTxErrors), "0");
  view_.SetText(Id(C::kRxErrors), "0");
}

// Runs the handler to its end before returning. A control without a case here, kClose among them,
// does nothing.
void DemoHandlers::Press(Control button) {
  switch (button) {
    case C::kInit:
      return Init();
    case C::kSetCanTiming:
      return SetCanTiming();
    case C::kGetCanTiming:
      return GetCanTiming();
    case C::kSetCanFdTiming:
      return SetCanFdTiming();
    case C::kGetCanFdTiming:
      return GetCanFdTiming();
    case C::kSetAcceptance:
      return SetAcceptance();
    case C::kGetAcceptance:
      return GetAcceptance();
    case C::kBusConnect: {
      const std::uint16_t channel = ReadChannel();
      return ShowResult(api_.busConnect(deviceId_, channel));
    }
    case C::kBusDisconnect: {
      const std::uint16_t channel = ReadChannel();
      return ShowResult(api_.busDisconnect(deviceId_, channel));
    }
    case C::kTransmit:
      return Transmit();
    case C::kReceive:
      return Poll();
    case C::kStartNotify:
      return StartNotify();
    case C::kStopNotify:
      return StopNotify();
    case C::kGetStatus:
      return GetStatus();
    case C::kExit:
      return Exit();
    default:
      return;
  }
}

// The caller picks the base to match how the field is written back: SetNumber writes decimal,
// UpperHex hexadecimal. A value fetched by a getter can thus be sent again unchanged.
std::uint32_t DemoHandlers::Read(Control control, int base) {
  return ParseNumber(view_.Text(Id(control)), base);
}

std::uint16_t DemoHandlers::ReadChannel() {
  return Low16(Read(C::kChannel, kDecimal));
}

void DemoHandlers::SetNumber(Control control, std::uint32_t value) {
  view_.SetText(Id(control), std::to_string(value));
}

// The code is shown as a signed number, so 0xFFFFFFFF reads "ret = -1 : " and then the library's
// text. It touches no control, which lets Notified call it on the notification thread.
std::string DemoHandlers::ReturnLine(std::uint32_t result) const {
  char text[KODR_TEXT_BUFFER] = {};
  api_.errorString(result, text);
  // Keeps the text terminated even if the library fills the whole buffer.
  text[KODR_TEXT_BUFFER - 1] = '\0';
  return "ret = " + std::to_string(static_cast<std::int32_t>(result)) + " : " + text;
}

void DemoHandlers::ShowResult(std::uint32_t result) {
  view_.SetText(Id(C::kReturnLine), ReturnLine(result));
}

// The library writes the identifier through a plain pointer, which an atomic cannot offer, hence
// the local copy. It starts as the current identifier, so a call that leaves it alone keeps the
// current device.
void DemoHandlers::Init() {
  const std::string name = CutUtf8(view_.Text(Id(C::kDeviceName)), kNameBytes);
  std::int16_t id = deviceId_;
  const std::uint32_t result = api_.init(name.c_str(), &id);
  deviceId_ = id;
  // Counts successes per device: two successful opens that both yield 0 make opens_[0] 2, and
  // closing the device then takes two exits.
  if (result == KODR_SUCCESS) ++opens_[id];
  ShowResult(result);
}

// deviceId_ keeps its value afterwards, so later presses still name this device. A refused exit
// leaves the count alone, and the count never drops below zero.
void DemoHandlers::Exit() {
  const std::int16_t id = deviceId_;
  const std::uint32_t result = api_.exit(id);
  if (result == KODR_SUCCESS && opens_[id] > 0) --opens_[id];
  ShowResult(result);
}

void DemoHandlers::SetCanTiming() {
  const std::uint16_t channel = ReadChannel();
  const std::uint32_t bitrate = Read(C::kCanBitrate, kDecimal);
  const std::uint16_t tseg1 = Low16(Read(C::kCanTseg1, kDecimal));
  const std::uint16_t sjw = Low16(Read(C::kCanSjw, kDecimal));
  const std::uint16_t tseg2 = Low16(Read(C::kCanTseg2, kDecimal));
  // The jump width goes between the two segments. All three are 16-bit, so the compiler would not
  // notice a swap.
  ShowResult(api_.setCanTiming(deviceId_, channel, bitrate, tseg1, sjw, tseg2));
}

void DemoHandlers::GetCanTiming() {
  const std::uint16_t channel = ReadChannel();
  std::uint32_t bitrate = 0;
  std::uint16_t tseg1 = 0, sjw = 0, tseg2 = 0;
  const std::uint32_t result =
      api_.getCanTiming(deviceId_, channel, &bitrate, &tseg1, &sjw, &tseg2);
  ShowResult(result);
  // On failure the edits keep what the user typed instead of the zeros the locals started with.
  if (result != KODR_SUCCESS) return;
  SetNumber(C::kCanBitrate, bitrate);
  SetNumber(C::kCanTseg1, tseg1);
  SetNumber(C::kCanSjw, sjw);
  SetNumber(C::kCanTseg2, tseg2);
}

void DemoHandlers::SetCanFdTiming() {
  const std::uint16_t channel = ReadChannel();
  const std::uint32_t arbBitrate = Read(C::kArbBitrate, kDecimal);
  const std::uint16_t arbTseg1 = Low16(Read(C::kArbTseg1, kDecimal));
  const std::uint16_t arbSjw = Low16(Read(C::kArbSjw, kDecimal));
  const std::uint16_t arbTseg2 = Low16(Read(C::kArbTseg2, kDecimal));
  const std::uint32_t dataBitrate = Read(C::kDataBitrate, kDecimal);
  const std::uint16_t dataTseg1 = Low16(Read(C::kDataTseg1, kDecimal));
  const std::uint16_t dataSjw = Low16(Read(C::kDataSjw, kDecimal));
  const std::uint16_t dataTseg2 = Low16(Read(C::kDataTseg2, kDecimal));
  // The arbitration values come first, then the data values, each set in the order bitrate, tseg1,
  // sjw, tseg2.
  ShowResult(api_.setCanFdTiming(deviceId_, channel, arbBitrate, arbTseg1, arbSjw, arbTseg2,
                                 dataBitrate, dataTseg1, dataSjw, dataTseg2));
}

void DemoHandlers::GetCanFdTiming() {
  const std::uint16_t channel = ReadChannel();
  std::uint32_t arbBitrate = 0, dataBitrate = 0;
  std::uint16_t arbTseg1 = 0, arbSjw = 0, arbTseg2 = 0, dataTseg1 = 0, dataSjw = 0, dataTseg2 = 0;
  const std::uint32_t result =
      api_.getCanFdTiming(deviceId_, channel, &arbBitrate, &arbTseg1, &arbSjw, &arbTseg2,
                          &dataBitrate, &dataTseg1, &dataSjw, &dataTseg2);
  ShowResult(result);
  if (result != KODR_SUCCESS) return;
  SetNumber(C::kArbBitrate, arbBitrate);
  SetNumber(C::kArbTseg1, arbTseg1);
  SetNumber(C::kArbSjw, arbSjw);
  SetNumber(C::kArbTseg2, arbTseg2);
  SetNumber(C::kDataBitrate, dataBitrate);
  SetNumber(C::kDataTseg1, dataTseg1);
  SetNumber(C::kDataSjw, dataSjw);
  SetNumber(C::kDataTseg2, dataTseg2);
}

void DemoHandlers::SetAcceptance() {
  const std::uint16_t channel = ReadChannel();
  std::uint32_t typeMask = 0;
  for (const auto& [box, bit] : kAcceptanceBoxes) {
    if (view_.Checked(Id(box))) typeMask |= bit;
  }
  const std::uint32_t idMask = Read(C::kAcceptMask, kHexadecimal);
  const std::uint32_t idCode = Read(C::kAcceptCode, kHexadecimal);
  ShowResult(api_.setAcceptance(deviceId_, channel, typeMask, idMask, idCode));
}

void DemoHandlers::GetAcceptance() {
  const std::uint16_t channel = ReadChannel();
  std::uint32_t typeMask = 0, idMask = 0, idCode = 0;
  const std::uint32_t result = api_.getAcceptance(deviceId_, channel, &typeMask, &idMask, &idCode);
  ShowResult(result);
  if (result != KODR_SUCCESS) return;
  // Sets as well as clears, so boxes whose bit is missing from the returned mask lose an earlier
  // check.
  for (const auto& [box, bit] : kAcceptanceBoxes) view_.SetChecked(Id(box), (typeMask & bit) != 0);
  view_.SetText(Id(C::kAcceptMask), UpperHex(idMask));
  view_.SetText(Id(C::kAcceptCode), UpperHex(idCode));
}

// Sends exactly one message, so the library gets the addresses of single values where it takes
// arrays.
void DemoHandlers::Transmit() {
  const std::uint16_t channel = ReadChannel();
  std::uint32_t type = 0;
  for (const auto& [box, bit] : kTransmitBoxes) {
    if (view_.Checked(Id(box))) type |= bit;
  }
  const std::uint32_t canId = Read(C::kSendCanId, kHexadecimal);
  const std::uint16_t length = Low16(Read(C::kSendLength, kDecimal));
  std::array<std::uint8_t, KODR_DATA_SLOT> data{};
  // Only edits within the chosen length are read: length 3 reads kSendData0 to kSendData2, and the
  // remaining bytes stay zero. The cast relies on the eight data controls being consecutive in
  // Control.
  for (std::uint32_t i = 0; i < std::min<std::uint32_t>(length, kDataEdits); ++i) {
    const auto edit = static_cast<Control>(static_cast<int>(C::kSendData0) + static_cast<int>(i));
    data[i] = Low8(Read(edit, kHexadecimal));
  }
  ShowResult(api_.transmit(deviceId_, channel, 1, &type, &canId, &length, data.data()));
}

void DemoHandlers::GetStatus() {
  const std::uint16_t channel = ReadChannel();
  std::int16_t status = 0, txErrors = 0, rxErrors = 0;
  const std::uint32_t result =
      api_.getChannelStatus(deviceId_, channel, &status, &txErrors, &rxErrors);
  ShowResult(result);
  if (result != KODR_SUCCESS) return;
  // The dialog takes the three values as unsigned 16-bit numbers.
  const auto state = static_cast<std::uint16_t>(status);
  const auto& texts = Resources(program_).statusTexts;
  // A status without a text leaves the old one standing: -1 becomes 65535, which is beyond the
  // three entries.
  if (state < texts.size()) view_.SetText(Id(C::kStatus), texts[state]);
  SetNumber(C::kTxErrors, static_cast<std::uint16_t>(txErrors));
  SetNumber(C::kRxErrors, static_cast<std::uint16_t>(rxErrors));
}

// The count goes in as the room available and comes back as the number delivered, so it is reset
// to 100 before every call. Both threads use this method; it reads only deviceId_ and api_ and
// writes only the caller's batch.
std::uint32_t DemoHandlers::Receive(std::uint16_t channel, ReceiveBatch& batch) const {
  batch.count = ReceiveBatch::kCapacity;
  const std::uint32_t result = api_.receive(
      deviceId_, channel, &batch.count, batch.types.data(), batch.ids.data(), batch.lengths.data(),
      batch.data.data(), batch.errors.data(), batch.ticks.data());
  // The library never delivers more than it was asked for; a count beyond the arrays
  // is not followed.
  batch.count = std::min(batch.count, ReceiveBatch::kCapacity);
  return result;
}

// Replaces the list with one batch, numbered from 0. The old rows go only after a successful
// receive, so a failure leaves them visible, while a success with no messages empties the list.
void DemoHandlers::Poll() {
  const std::uint16_t channel = ReadChannel();
  ReceiveBatch batch;
  const std::uint32_t result = Receive(channel, batch);
  ShowResult(result);
  if (result != KODR_SUCCESS) return;
  view_.RemoveAllRows();
  for (std::uint32_t k = 0; k < batch.count; ++k) {
    OutputRow(view_, static_cast<int>(k), static_cast<int>(k), batch, k);
  }
}

// The list is emptied before the library is asked, so it is empty even when the start is refused,
// and the first batch is numbered from 0.
void DemoHandlers::StartNotify() {
  view_.RemoveAllRows();
  const std::uint16_t channel = ReadChannel();
  const std::int16_t id = deviceId_;
  const std::uint32_t result =
      api_.notifyEvent(id, channel, KODR_EVENT_RECEIVED, target_.callback, target_.user);
  // A set, so starting several channels of one device records it once. StopNotify leaves the entry
  // in place, and the device is still closed with the dialog.
  if (result == KODR_SUCCESS) notified_.insert(id);
  ShowResult(result);
}

void DemoHandlers::StopNotify() {
  const std::uint16_t channel = ReadChannel();
  ShowResult(api_.stopNotifyEvent(deviceId_, channel, KODR_EVENT_RECEIVED));
}

// Receives and fetches the result text on the calling thread, leaving only the display to the
// dialog's thread. The lambda may refer to the locals because OnDialogThread returns only once the
// work has run or will not run.
void DemoHandlers::Notified(std::uint16_t channel) {
  ReceiveBatch batch;
  const std::uint32_t result = Receive(channel, batch);
  const std::string line = ReturnLine(result);
  // One request to the dialog's thread per batch: the rows arrive whole and in order.
  view_.OnDialogThread([&] {
    view_.SetText(Id(C::kReturnLine), line);
    if (result != KODR_SUCCESS) return;
    for (std::uint32_t k = 0; k < batch.count; ++k) {
      // Read anew for each message, since every insertion raises it: with 5 rows present, the next
      // two become 5 and 6.
      const int row = view_.RowCount();
      OutputRow(view_, row, row, batch, k);
      view_.EnsureVisible(view_.RowCount() - 1);
    }
  });
}

// The Win32 dialog closes its gate before calling this, so no callback is still waiting for this
// thread while the devices close.
void DemoHandlers::CloseNotifiedDevices() {
  for (const std::int16_t id : notified_) {
    // A device opened more than once stops its thread only at its last close.
    for (int n = opens_[id]; n > 0; --n) api_.exit(id);
    opens_[id] = 0;
  }
  // A second call finds nothing to close.
  notified_.clear();
}

}  // namespace kodr::sample
