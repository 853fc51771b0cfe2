#include "SysInfo.h"
