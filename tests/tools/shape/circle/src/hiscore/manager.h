#pragma once
#include "hiscore/queries.h"
