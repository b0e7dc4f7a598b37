// Runs one benchmark operation under callgrind: once to warm up, then a fixed number of times
// with collection on, and prints that number, so that bench/instruction-counts (which starts
// callgrind with collection off) can divide the count by it. Instruction counts do not move
// with the machine's load as the benchmarks' times do. Outside valgrind the requests do
// nothing and the program only runs the operation.
//
//   instruction_counts OPERATION     run it and print how many times it was counted
//   instruction_counts --list        the operations, one a line
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstring>

#include "cipher_operations.h"
#include "hiscore_operations.h"
#include "xml_operations.h"

namespace {

template <typename Operation>
void Count(Operation&& run, int runs) {
  run();  // the first call fills the caches and the allocator's free lists
  CALLGRIND_TOGGLE_COLLECT;
  for (int i = 0; i < runs; ++i) run();
  CALLGRIND_TOGGLE_COLLECT;
}

struct Entry {
  const char* name;
  int runs;  // few enough that callgrind, some 50 times slower, takes seconds
  void (*count)(int runs);
};

#define TW_OPERATION(name, runs) {#name, runs, [](int n) { Count(twbench::op::name(), n); }}

const Entry kOperations[] = {
    TW_OPERATION(OursBlowfishEncrypt, 3),
    TW_OPERATION(OpensslBlowfishEncrypt, 3),
    TW_OPERATION(OursBlowfishDecrypt, 3),
    TW_OPERATION(OpensslBlowfishDecrypt, 3),
    TW_OPERATION(OursKeySchedule, 10),
    TW_OPERATION(OpensslKeySchedule, 10),
    TW_OPERATION(OursParseAndWalk, 10),
    TW_OPERATION(PugixmlParseAndWalk, 10),
    TW_OPERATION(Tinyxml2ParseAndWalk, 10),
    TW_OPERATION(OursLoad, 3),
    TW_OPERATION(FloorLoadOpensslPugixml, 3),
    TW_OPERATION(OursLogIntoFullTable, 3),
    TW_OPERATION(FloorLogIntoFullTable, 3),
};

#undef TW_OPERATION

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OPERATION | --list\n", argv[0]);
    return 2;
  }
  bool list = std::strcmp(argv[1], "--list") == 0;
  for (const Entry& e : kOperations) {
    if (list) {
      std::printf("%s\n", e.name);
    } else if (std::strcmp(argv[1], e.name) == 0) {
      e.count(e.runs);
      std::printf("%d\n", e.runs);
      return 0;
    }
  }
  if (list) return 0;
  std::fprintf(stderr, "%s: no operation named %s (--list shows them)\n", argv[0], argv[1]);
  return 2;
}
