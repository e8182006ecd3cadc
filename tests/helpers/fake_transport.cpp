// A transport library with every function but RNX_Close, for the binding messages.
#include <cstdint>

// Unmangled names with default visibility, so that a symbol lookup by plain name finds them even
// in a build that hides symbols.
#define KODR_FAKE_EXPORT extern "C" __attribute__((visibility("default")))

// Answers 7 where the stubs below answer 0.
KODR_FAKE_EXPORT std::uint16_t RNX_Open(const void*, std::uint16_t, std::uint8_t*) {
  return 7;
}
#define KODR_FAKE_STUB(name)                    \
  KODR_FAKE_EXPORT std::uint16_t RNX_##name() { \
    return 0;                                   \
  }
// Empty parameter lists are enough here, as a lookup by name sees no signature.
KODR_FAKE_STUB(Find)
KODR_FAKE_STUB(Read)
KODR_FAKE_STUB(Write)
KODR_FAKE_STUB(ReadWrite)
KODR_FAKE_STUB(Reset)
KODR_FAKE_STUB(Set_Opt)
KODR_FAKE_STUB(NotifySetting)
KODR_FAKE_STUB(IpChenge)
KODR_FAKE_STUB(Control)
KODR_FAKE_STUB(StopNotify)
KODR_FAKE_STUB(Multi_Open)
KODR_FAKE_STUB(Multi_Read)
KODR_FAKE_STUB(Multi_Write)
KODR_FAKE_STUB(Multi_Reset)
KODR_FAKE_STUB(Multi_Close)
KODR_FAKE_STUB(Multi_Set_Opt)
