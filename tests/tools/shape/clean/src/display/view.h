#pragma once
#include "core/text.h"
// #include "xtra/instance.h" (a comment: no include, so no circle)
