// The requests the Xtra sends to the service, made as it makes them, for tests that drive the
// service over HTTP.
#pragma once

#include <string>
#include <utility>

namespace hiscore {
namespace test {

// The key text the test service processes are started with for the game "Demo".
extern const char kDemoKey[];

struct ScoreToSend {
  ScoreToSend() = default;
  ScoreToSend(std::string g, int s, std::string n = "player", std::string p = "")
      : guid(std::move(g)), score(s), name(std::move(n)), password(std::move(p)) {}
  std::string guid;
  int score = 0;
  std::string name = "player";
  std::string password;  // "" sends none: an anonymous score
  std::string type = "Easy";
  std::string data;      // "" sends none
};

// The 32-digit GUID text of n.
std::string GuidText(int n);
// GET target of a "submit" for "Demo": the score document, encrypted in text form, as "score".
std::string SubmitTarget(const ScoreToSend& score);
// GET target of a "get" for "Demo" of `table` ("alltime", ...), in mode `type`.
std::string ListTarget(const std::string& table, const std::string& type = "Easy");

}  // namespace test
}  // namespace hiscore
