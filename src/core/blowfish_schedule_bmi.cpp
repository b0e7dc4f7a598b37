// The key schedule compiled for processors with the BMI1 instructions: this file alone is built
// with them, and the cipher calls it only after asking the processor.
#include "core/blowfish_rounds.h"

namespace tw {

void RunKeyScheduleWithBmi(uint32_t* p, uint32_t* const boxes[4]) { RunKeySchedule(p, boxes); }

}  // namespace tw
