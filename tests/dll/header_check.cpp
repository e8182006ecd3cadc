// kodr.h compiles on its own as strict C++.
#include "kodr.h"

int KodrHeaderCheckCxx();
int KodrHeaderCheckCxx() {
  const KodrCallback callback = nullptr;
  static_cast<void>(callback);
  return static_cast<int>(KODR_TRANSPORT_NO_DEVICE);
}
