// A library that records every call as a line of text and answers from its fields;
// only CanGetErrorString is the real one, so that return lines carry the real texts.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "Sample/logic/library_api.h"

namespace kodr::sample::test {

// Stands in for the CAN library's function table: Api() starts from the real table and replaces
// entries with lambdas that capture nothing, so they find their data through the static current_.
// A test must therefore keep one FakeLibrary alive for as long as calls can arrive. Calls with
// outputs fill them from the fields first, whatever result says, and then log and return through
// Record; receive is the exception, logging first and handing out nothing unless result is
// KODR_SUCCESS. Tests change the public fields between calls to choose the next answer.
struct Message {
  std::uint32_t type = KODR_MSG_CAN;
  std::uint32_t id = 0;
  // Independent of data.size(), so a test can claim a length its bytes do not match, such as 300
  // with no bytes at all.
  std::uint16_t length = 0;
  std::vector<std::uint8_t> data{};
  std::uint32_t error = 0;
  std::uint64_t tick = 0;
};

class FakeLibrary {
 public:
  std::vector<std::string> calls;
  std::uint32_t result = 0;  // every call answers this
  std::int16_t initId = 3;   // what CanInit writes
  std::array<std::uint32_t, 2> bitrates{500000, 2000000};
  // In the order tseg1, sjw, tseg2, first for the arbitration phase and then for the data phase;
  // getCanTiming uses only the first three.
  std::array<std::uint16_t, 6> segments{13, 2, 2, 7, 3, 3};
  // In the order type mask, identifier mask, identifier code.
  std::array<std::uint32_t, 3> acceptance{0x3F, 0x1FFFFF00, 0x7FF};
  // In the order state, transmit errors, receive errors.
  std::array<std::int16_t, 3> status{0, 0, 0};
  std::deque<std::vector<Message>> batches;  // one per CanReceive; none left: nothing
  std::uint32_t receiveCount = 0;  // count delivered when above the batch (a misbehaving library)
  // Stored by notifyEvent even when result is a failure, and left in place by stopNotifyEvent.
  KodrCallback callback = nullptr;
  void* user = nullptr;
  std::atomic<int> receives{0};  // finished CanReceive calls, for a test thread to wait on
  std::function<void()> onExit;  // runs inside CanExit, as the wait for a notification thread

  // The object built last takes over current_, and a destructor clears it without checking whose
  // it is, so the lifetimes of two fakes must not overlap.
  FakeLibrary() { current_ = this; }
  ~FakeLibrary() { current_ = nullptr; }
  // A copy would not set current_, yet its destructor would clear it and cut off the original.
  FakeLibrary(const FakeLibrary&) = delete;
  FakeLibrary& operator=(const FakeLibrary&) = delete;

  static LibraryApi Api() {
    // Entries not replaced below stay real, which is how the error text lookup survives. No
    // FakeLibrary needs to exist yet at this point, only when an entry is called.
    LibraryApi api = RealLibrary();
    api.init = [](const char* name, int16_t* id) {
      *id = current_->initId;
      return current_->Record("CanInit(" + std::string(name) + ")");
    };
    api.exit = [](int16_t id) {
      // Runs before the call is logged, so anything onExit records stands ahead of CanExit in
      // calls.
      if (current_->onExit) current_->onExit();
      return current_->Record("CanExit(" + std::to_string(id) + ")");
    };
    api.setCanTiming = [](int16_t id, uint16_t channel, uint32_t bitrate, uint16_t tseg1,
                          uint16_t sjw, uint16_t tseg2) {
      return current_->Record("CanSetCanTiming" + List({id, channel, bitrate, tseg1, sjw, tseg2}));
    };
    // With a failing result the caller still gets 500000, 13, 2 and 2, so a handler that shows
    // them without looking at the return value is caught.
    api.getCanTiming = [](int16_t id, uint16_t channel, uint32_t* bitrate, uint16_t* tseg1,
                          uint16_t* sjw, uint16_t* tseg2) {
      const auto& f = *current_;
      *bitrate = f.bitrates[0];
      *tseg1 = f.segments[0];
      *sjw = f.segments[1];
      *tseg2 = f.segments[2];
      return current_->Record("CanGetCanTiming" + List({id, channel}));
    };
    api.setCanFdTiming = [](int16_t id, uint16_t channel, uint32_t arbBitrate, uint16_t arbTseg1,
                            uint16_t arbSjw, uint16_t arbTseg2, uint32_t dataBitrate,
                            uint16_t dataTseg1, uint16_t dataSjw, uint16_t dataTseg2) {
      return current_->Record("CanSetCanFdTiming" +
                              List({id, channel, arbBitrate, arbTseg1, arbSjw, arbTseg2,
                                    dataBitrate, dataTseg1, dataSjw, dataTseg2}));
    };
    api.getCanFdTiming = [](int16_t id, uint16_t channel, uint32_t* arbBitrate, uint16_t* arbTseg1,
                            uint16_t* arbSjw, uint16_t* arbTseg2, uint32_t* dataBitrate,
                            uint16_t* dataTseg1, uint16_t* dataSjw, uint16_t* dataTseg2) {
      const auto& f = *current_;
      *arbBitrate = f.bitrates[0];
      *arbTseg1 = f.segments[0];
      *arbSjw = f.segments[1];
      *arbTseg2 = f.segments[2];
      *dataBitrate = f.bitrates[1];
      *dataTseg1 = f.segments[3];
      *dataSjw = f.segments[4];
      *dataTseg2 = f.segments[5];
      return current_->Record("CanGetCanFdTiming" + List({id, channel}));
    };
    api.setAcceptance = [](int16_t id, uint16_t channel, uint32_t typeMask, uint32_t idMask,
                           uint32_t idCode) {
      return current_->Record("CanSetChannelAcceptance(" + std::to_string(id) + "," +
                              std::to_string(channel) + "," + Hex(typeMask) + "," + Hex(idMask) +
                              "," + Hex(idCode) + ")");
    };
    api.getAcceptance = [](int16_t id, uint16_t channel, uint32_t* typeMask, uint32_t* idMask,
                           uint32_t* idCode) {
      *typeMask = current_->acceptance[0];
      *idMask = current_->acceptance[1];
      *idCode = current_->acceptance[2];
      return current_->Record("CanGetChannelAcceptance" + List({id, channel}));
    };
    api.busConnect = [](int16_t id, uint16_t channel) {
      return current_->Record("CanBusConnect" + List({id, channel}));
    };
    api.busDisconnect = [](int16_t id, uint16_t channel) {
      return current_->Record("CanBusDisconnect" + List({id, channel}));
    };
    api.getChannelStatus = [](int16_t id, uint16_t channel, int16_t* state, int16_t* txErrors,
                              int16_t* rxErrors) {
      *state = current_->status[0];
      *txErrors = current_->status[1];
      *rxErrors = current_->status[2];
      return current_->Record("CanGetChannelStatus" + List({id, channel}));
    };
    api.transmit = [](int16_t id, uint16_t channel, uint32_t count, const uint32_t* types,
                      const uint32_t* ids, const uint16_t* lengths, const uint8_t* data) {
      std::string bytes;
      for (std::uint32_t i = 0; i < KODR_DATA_SLOT; ++i) {
        // Bytes within the length are logged even when zero; beyond it only nonzero ones are,
        // which exposes stray data. Bytes 0, 1, 2 with length 3 give " 0x0 0x1 0x2". The loop
        // reads a whole slot, so the caller must supply one even for a short message.
        if (data[i] != 0 || i < lengths[0]) bytes += " " + Hex(data[i]);
      }
      return current_->Record("CanTransmit(" + std::to_string(id) + "," + std::to_string(channel) +
                              "," + std::to_string(count) + "," + Hex(types[0]) + "," +
                              Hex(ids[0]) + "," + std::to_string(lengths[0]) + "," + bytes + ")");
    };
    api.receive = [](int16_t id, uint16_t channel, uint32_t* count, uint32_t* types, uint32_t* ids,
                     uint16_t* lengths, uint8_t* data, uint32_t* errors, uint64_t* ticks) {
      auto& f = *current_;
      // Logged before *count is overwritten below, so the line shows how many messages the caller
      // asked for.
      const std::uint32_t r = f.Record("CanReceive" + List({id, channel, *count}));
      // A failure leaves the batch queued for the next successful call, and does not count in
      // receives.
      if (r != KODR_SUCCESS) return r;
      std::vector<Message> batch;
      if (!f.batches.empty()) {
        batch = f.batches.front();
        f.batches.pop_front();
      }
      // Copies no more messages than the caller has room for, but the count reported afterwards
      // can be higher: one message with receiveCount 5000 fills entry 0 and reports 5000. Entries
      // past the copied ones are left as the caller had them.
      for (std::size_t k = 0; k < batch.size() && k < *count; ++k) {
        types[k] = batch[k].type;
        ids[k] = batch[k].id;
        lengths[k] = batch[k].length;
        // Message k starts at k * KODR_DATA_SLOT, so its data must fit in one slot or it would run
        // into the next message. Bytes after the data are not cleared.
        for (std::size_t i = 0; i < batch[k].data.size(); ++i)
          data[k * KODR_DATA_SLOT + i] = batch[k].data[i];
        errors[k] = batch[k].error;
        ticks[k] = batch[k].tick;
      }
      *count = std::max<std::uint32_t>(static_cast<std::uint32_t>(batch.size()), f.receiveCount);
      // Raised after the last output is written, so a thread that sees the new value knows the
      // delivery is complete.
      ++f.receives;
      return r;
    };
    api.notifyEvent = [](int16_t id, uint16_t channel, uint16_t type, KodrCallback callback,
                         void* user) {
      current_->callback = callback;
      current_->user = user;
      return current_->Record("CanNotifyEvent" + List({id, channel, type}));
    };
    api.stopNotifyEvent = [](int16_t id, uint16_t channel, uint16_t type) {
      return current_->Record("CanStopNotifyEvent" + List({id, channel, type}));
    };
    return api;
  }

 private:
  // Widening to 64 bits lets signed and unsigned arguments share one list: identifier -1 prints as
  // -1 and bitrate 4294967295 keeps its value.
  static std::string List(std::initializer_list<std::int64_t> values) {
    std::string text = "(";
    // The text is longer than "(" once a value has been added, so the first value gets no comma: 3
    // and 0 give "(3,0)".
    for (const std::int64_t v : values) text += (text.size() > 1 ? "," : "") + std::to_string(v);
    return text + ")";
  }
  static std::string Hex(std::uint32_t value) {
    // The longest result, "0xFFFFFFFF", needs 11 characters with its terminator.
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
  }
  std::uint32_t Record(std::string call) {
    calls.push_back(std::move(call));
    return result;
  }

  static inline FakeLibrary* current_ = nullptr;
};

}  // namespace kodr::sample::test
