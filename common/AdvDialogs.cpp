#include "AdvDialogs.h"
