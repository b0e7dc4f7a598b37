// The Linux session keeps a connection open between transfers to the same server, across the
// workers that make them, and its shared state holds when workers run at once.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/http_form_request.h"

namespace tw {
namespace {

std::string FixtureUrl(const char* path, const char* portFile = "/port") {
  std::ifstream in(std::string(TW_FIXTURE_DIR) + portFile);
  int port = 0;
  in >> port;
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

// Polls as the movie does, every 10 milliseconds, for at most 60 seconds.
TransferStatus WaitForEnd(const HttpFormRequest& request) {
  for (int i = 0; i < 6000 && request.GetStatus() == TransferStatus::Running; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return request.GetStatus();
}

// The reply of one request, made as the movie makes it: a new request object each time.
std::string Fetch(const std::string& url) {
  HttpFormRequest request;
  request.Begin(Str(url.c_str()));
  request.Start();
  EXPECT_EQ(WaitForEnd(request), TransferStatus::Complete) << url;
  return request.GetReply() ? request.GetReply() : "(none)";
}

// The fixture answers /peer-port with the client's port of the connection: the same port twice
// is the same connection.
TEST(ConnectionReuseTest, ASecondRequestToTheSameServerComesOnTheSameConnection) {
  const std::string peerPort = FixtureUrl("/peer-port");
  std::string first = Fetch(peerPort);
  ASSERT_NE(first, "(none)");
  EXPECT_EQ(Fetch(peerPort), first);
  // A request to another server in between (the plain listener, which closes every connection)
  // does not take the first server's connection away.
  EXPECT_EQ(Fetch(FixtureUrl("/whole-chunked", "/raw-port")), "hello twlib");
  EXPECT_EQ(Fetch(peerPort), first);
}

// Workers at once, round after round: every reply whole, and after the first round no new
// connection, each worker taking one a worker of the round before kept. The server answers each
// request after 300 ms, so that all of a round's requests are under way together (else one
// could take the connection another just gave back, and the first round would open fewer
// connections than a later one needs). Run under ThreadSanitizer too, for the share's locks and
// the hand-over of connections between workers.
TEST(ConnectionReuseTest, WorkersAtOnceShareTheSessionAndItsConnections) {
  constexpr int kWorkers = 6;
  constexpr int kRounds = 3;
  const std::string peerPort = FixtureUrl("/peer-port?ms=300");
  std::set<std::string> firstRound, later;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::unique_ptr<HttpFormRequest>> requests;
    for (int i = 0; i < kWorkers; ++i) {
      requests.push_back(std::make_unique<HttpFormRequest>());
      requests.back()->Begin(Str(peerPort.c_str()));
      requests.back()->Start();
    }
    for (auto& request : requests) {
      ASSERT_EQ(WaitForEnd(*request), TransferStatus::Complete);
      (round == 0 ? firstRound : later).insert(request->GetReply());
    }
  }
  EXPECT_EQ(firstRound.size(), static_cast<size_t>(kWorkers)) << "connections at once in the first round";
  for (const std::string& port : later) EXPECT_EQ(firstRound.count(port), 1u) << "a new connection from port " << port;
}

}  // namespace
}  // namespace tw
