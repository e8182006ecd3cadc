#include "dll/device.h"
#include "device.h"
