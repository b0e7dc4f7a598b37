// Braces in comments { and literals are not code: none of them opens or closes a function.
#include "score_queue.h"
namespace {
const char kOpen = '{';
const char* kRaw = R"x(}"} )" })x";
struct Settings { int port = 80; } kSettings{8080};
}  // namespace
int main() {
  auto answer = [](bool stored) { return stored ? '}' : '{'; };
  return answer(kOpen == '{') == '}' && kRaw[0] == '}' ? 0 : kSettings.port;  /* } */
}
