#pragma once
#include "core/text.h"  // src/, through the core library the service links
#include <vector>
struct StoredScore { std::string name; int score = 0; };
struct GroupedScore { StoredScore score; bool stored = false; };
