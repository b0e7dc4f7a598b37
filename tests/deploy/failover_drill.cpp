// Running a failover under load.
#include "failover_drill.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "loopback_client.h"
#include "xtra_request.h"

namespace hiscore {
namespace test {
namespace {

using Clock = std::chrono::steady_clock;

bool Has(const Response& r, const char* part) { return r.body.find(part) != std::string::npos; }

}  // namespace

FailoverDrill::~FailoverDrill() {
  for (ServiceProcess& s : mServices) s.Kill9();
  mCluster.Stop();
  if (!mFolder.empty()) std::system(("rm -rf '" + mFolder + "'").c_str());
}

bool FailoverDrill::Start(std::string* why) {
  if (!mCluster.Start(why)) return false;
  char folder[] = "/tmp/twxtra-failover-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    *why = "cannot make a temporary folder";
    return false;
  }
  mFolder = folder;
  for (int s = 0; s < kServices; ++s) {
    std::string log = mFolder + "/service" + std::to_string(s) + ".log";
    if (!mServices[s].Start(mCluster.ServiceUri(), log, {"--submissions-per-minute", "0"})) {
      *why = "service " + std::to_string(s) + " did not start: " + FileText(log);
      return false;
    }
  }
  return true;
}

const Submission* FailoverDrill::FirstAcceptedAfter(double since) const {
  const Submission* first = nullptr;
  for (const Submission& s : submissions) {
    if (s.accepted && s.sent >= since && (first == nullptr || s.replied < first->replied)) first = &s;
  }
  return first;
}

void FailoverDrill::Run(double before, double after, double tail) {
  auto start = Clock::now();
  auto now = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
  std::atomic<bool> stop{false};
  std::mutex lock;

  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c) {
    threads.emplace_back([&, c] {
      for (int i = 0; !stop; ++i) {
        Submission s;
        s.client = c;
        s.service = (c + i) % kServices;
        ScoreToSend score(GuidText(1000000 * (c + 1) + i), 1000 + i, "client" + std::to_string(c));
        s.guid = score.guid;
        s.sent = now();
        Response r = Request(mServices[s.service].port(), SubmitTarget(score), 30);
        s.replied = now();
        s.answered = r.answered;
        s.status = r.status;
        s.accepted = r.answered && r.status == 200 && Has(r, "<hiscore") && !Has(r, "<message>") &&
                     !Has(r, "<protocolError>");
        s.message = r.answered && r.status == 200 && Has(r, "<message>");
        {
          std::lock_guard<std::mutex> hold(lock);
          submissions.push_back(s);
        }
        // A game sends a score now and then, not in a tight loop; this keeps two cores usable.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  threads.emplace_back([&] {
    while (!stop) {
      for (int m = 0; m < PatroniCluster::kMembers; ++m) {
        Poll p;
        p.member = m;
        p.sent = now();
        p.primary = mCluster.IsPrimary(m);
        p.replied = now();
        std::lock_guard<std::mutex> hold(lock);
        polls.push_back(p);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });

  std::this_thread::sleep_for(std::chrono::duration<double>(before));
  oldPrimary = mCluster.Primary();
  pid_t postmaster = oldPrimary >= 0 ? mCluster.Postmaster(oldPrimary) : 0;
  if (postmaster > 0) {
    killed = now();
    kill(postmaster, SIGKILL);
  }

  // Until a new primary is up and every client has been accepted again since, or `after` s.
  double everyAgain = -1;
  while (killed >= 0 && now() < killed + after) {
    {
      std::lock_guard<std::mutex> hold(lock);
      if (newPrimaryUp < 0) {
        for (const Poll& p : polls) {
          if (p.sent > killed && p.member != oldPrimary && p.primary == 1) {
            newPrimary = p.member;
            newPrimaryUp = p.replied;
            break;
          }
        }
      }
      if (newPrimaryUp >= 0) {
        bool all[kClients] = {};
        for (const Submission& s : submissions) {
          if (s.accepted && s.sent > newPrimaryUp) all[s.client] = true;
        }
        bool every = true;
        for (bool a : all) every = every && a;
        if (every && everyAgain < 0) everyAgain = now();
        if (everyAgain >= 0 && now() > everyAgain + tail) break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  stop = true;
  for (std::thread& t : threads) t.join();

  for (const Poll& p : polls) {
    if (p.member == newPrimary && p.sent > killed && p.primary == 0 && p.sent > noPrimaryUntil) {
      noPrimaryUntil = p.sent;
    }
  }
}

std::string FailoverDrill::Logs() const {
  std::string text;
  for (int s = 0; s < kServices; ++s) {
    std::string log = FileText(mFolder + "/service" + std::to_string(s) + ".log");
    text += "-- service " + std::to_string(s) + ": " + (log.size() > 1500 ? log.substr(log.size() - 1500) : log) + "\n";
  }
  return text + mCluster.Logs();
}

}  // namespace test
}  // namespace hiscore
