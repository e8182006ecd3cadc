// The transport library's functions as the library binds them: the one list that the
// binding, its tests and the tools' diagnosis share.
#pragma once

// Every function of the transport library, with the bytes of its arguments: on Windows
// it is looked up by its decorated name _RNX_<name>@<bytes>, elsewhere as RNX_<name>.
#define KODR_TRANSPORT_FUNCTIONS(X) \
  X(Find, 16)                       \
  X(Open, 12)                       \
  X(Read, 16)                       \
  X(Write, 16)                      \
  X(ReadWrite, 20)                  \
  X(Reset, 4)                       \
  X(Close, 4)                       \
  X(Set_Opt, 12)                    \
  X(NotifySetting, 12)              \
  X(IpChenge, 4)                    \
  X(Control, 20)                    \
  X(StopNotify, 8)                  \
  X(Multi_Open, 16)                 \
  X(Multi_Read, 16)                 \
  X(Multi_Write, 16)                \
  X(Multi_Reset, 4)                 \
  X(Multi_Close, 4)                 \
  X(Multi_Set_Opt, 12)
