#pragma once
#include "display/view.h"
#include "../core/text.h"
