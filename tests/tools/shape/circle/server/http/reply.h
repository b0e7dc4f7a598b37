#pragma once
#include "../store/keys.h"
