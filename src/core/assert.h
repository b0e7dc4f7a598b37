// Checks that log a failed condition and carry on: a player's game must never stop for them.
#pragma once

#include "core/log.h"

#define TW_ASSERT(expression)                                                              \
  do {                                                                                     \
    if (!(expression)) ::tw::LogWrite("ASSERT(%s) FAILED!! %s, %d", #expression, __FILE__, \
                                      __LINE__);                                           \
  } while (0)
