#pragma once
#include "manager.h"
