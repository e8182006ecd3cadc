/* kodr.h compiles on its own as strict C. */
#include "kodr.h"

int kodr_header_check_c(void);
int kodr_header_check_c(void) {
  KodrCallback callback = 0;
  (void)callback;
  return KODR_SUCCESS + (int)KODR_MSG_CAN;
}
