#include "uUtils.h"
