#pragma once
#include "http/route.h"
