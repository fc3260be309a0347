#include "uLog.h"
