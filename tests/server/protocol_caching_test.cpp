// What a cache between the game and the service may keep of the protocol's replies: nothing. A
// kept list would show a player a list without the score just sent, and a kept refusal would be
// answered to a request the service would take. The service as a process, with its defaults.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "loopback_client.h"
#include "service_process.h"
#include "xtra_request.h"

namespace hiscore {
namespace test {
namespace {

// A GET that carries a body, which the service refuses before reading it.
Response GetWithBody(int port, const std::string& target) {
  int s = Connect(port);
  if (s < 0) return Response();
  SendAll(s, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: 5\r\n\r\nhello");
  Response r = ReadResponse(s, 10);
  close(s);
  return r;
}

TEST(ProtocolCachingTest, NoReplyOfTheProtocolMayBeKept) {
  Folder folder;
  ServiceProcess service;
  ASSERT_TRUE(service.Start(folder.path + "/scores.db", folder.path + "/service.log"))
      << FileText(folder.path + "/service.log");
  const std::string protocol = "/go/hiscore?lang=en&ver=1.0&game=Demo&";
  struct Case {
    const char* what;
    const char* method;
    std::string target;
    int status;
    const char* bodyHas;  // "" for none to look for
    const char* cacheControl;
  } cases[] = {
      {"categories", "GET", protocol + "action=tables", 200, "table=\"alltime\"", "no-store"},
      {"a submission accepted", "GET", SubmitTarget(ScoreToSend(GuidText(1), 500, "ann", "secret")), 200,
       "rank=\"1\"", "no-store"},
      {"a score list, with the score just sent", "GET", ListTarget("alltime"), 200, "name=\"ann\"", "no-store"},
      {"a submission under the account with another password", "GET",
       SubmitTarget(ScoreToSend(GuidText(2), 600, "ann", "wrong")), 200, "<message>", "no-store"},
      {"an unknown game", "GET", "/go/hiscore?lang=en&ver=1.0&game=Other&action=tables", 200, "<message>", "no-store"},
      {"no action", "GET", "/go/hiscore?lang=en&ver=1.0&game=Demo", 200, "<protocolError>", "no-store"},
      {"HEAD", "HEAD", protocol + "action=tables", 200, "", "no-store"},
      {"another method", "POST", protocol + "action=tables", 405, "", "no-store"},
      {"a body", "GET with a body", protocol + "action=tables", 413, "", "no-store"},
      // The web's answers keep their own short public lifetime.
      {"the API's games", "GET", "/api/v1/games", 200, "Demo", "public, max-age=30"},
  };
  for (const Case& c : cases) {
    Response r = std::string(c.method) == "GET with a body" ? GetWithBody(service.port(), c.target)
                                                             : Request(service.port(), c.target, 20, "127.0.0.1", c.method);
    ASSERT_TRUE(r.answered) << c.what;
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    EXPECT_NE(r.body.find(c.bodyHas), std::string::npos) << c.what << ": " << r.body;
    EXPECT_EQ(r.Header("Cache-Control"), c.cacheControl) << c.what << ": " << r.headers;
  }
  EXPECT_EQ(service.Stop(10), 0);
}

}  // namespace
}  // namespace test
}  // namespace hiscore
