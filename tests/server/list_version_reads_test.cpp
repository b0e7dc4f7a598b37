// Version reads shared by the requests that want them at once: each request is answered by a
// read that began after it came, requests that come during a read wait for the next one, and
// every request is answered once, also when the read fails, is late or cannot be queued.
#include "access/list_version_reads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hiscore {
namespace {

// A store whose reads wait until the test lets them go, each giving the number of reads begun
// as the version; and a pool whose calls each run on a thread of their own, or whose late
// handlers the test calls.
class ListVersionReadsTest : public ::testing::Test {
 protected:
  ~ListVersionReadsTest() override {
    Release(1000);
    for (std::thread& t : threads) t.join();
  }
  bool Read(std::string* version, std::string* error) {
    std::unique_lock<std::mutex> lock(mutex);
    int mine = ++begun;
    changed.notify_all();
    changed.wait(lock, [&] { return released >= mine; });
    if (failing) {
      *error = "the database is away";
      return false;
    }
    *version = "v" + std::to_string(mine);
    return true;
  }
  bool Run(std::function<void()> work, std::function<void()> late) {
    std::lock_guard<std::mutex> lock(mutex);
    if (refusing) return false;
    lates.push_back(std::move(late));
    threads.emplace_back(std::move(work));
    return true;
  }
  void Release(int reads) {
    std::lock_guard<std::mutex> lock(mutex);
    released = reads;
    changed.notify_all();
  }
  void AwaitBegun(int reads) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return begun >= reads; });
  }
  void AwaitAnswers(size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return answers.size() >= n; });
  }
  // Asks for the version of a mode; its answer is added to `answers` as "name: version".
  void Ask(const std::string& name, const std::string& type = "Easy") {
    reads.Version("Demo", type, [this, name](bool read, const std::string& versionOrWhy) {
      std::lock_guard<std::mutex> lock(mutex);
      answers.push_back(name + ": " + (read ? versionOrWhy : "none, " + versionOrWhy));
      changed.notify_all();
    });
  }
  void Set(bool* flag, bool value) {
    std::lock_guard<std::mutex> lock(mutex);
    *flag = value;
  }
  void ClearAnswers() {
    std::lock_guard<std::mutex> lock(mutex);
    answers.clear();
  }
  std::vector<std::string> Answers() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> sorted = answers;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }

  std::mutex mutex;
  std::condition_variable changed;
  int begun = 0, released = 0;
  bool failing = false, refusing = false;
  std::vector<std::string> answers;
  std::vector<std::function<void()>> lates;
  std::vector<std::thread> threads;
  ListVersionReads reads{[this](const std::string&, const std::string&, std::string* v,
                                std::string* e) { return Read(v, e); },
                         [this](std::function<void()> w, std::function<void()> l, StoreClock::time_point) {
                      return Run(std::move(w), std::move(l));
                    }};
};

TEST_F(ListVersionReadsTest, RequestsThatComeDuringAReadShareTheNextOne) {
  Ask("first");
  AwaitBegun(1);
  for (const char* name : {"b", "c", "d"}) Ask(name);
  Ask("hard", "Hard");  // another mode: a read of its own, at once
  AwaitBegun(2);
  Release(2);
  AwaitAnswers(2);
  // The three that came during the first read wait for a second read of their mode.
  AwaitBegun(3);
  EXPECT_EQ(Answers(), (std::vector<std::string>{"first: v1", "hard: v2"}));
  Release(3);
  AwaitAnswers(5);
  EXPECT_EQ(Answers(), (std::vector<std::string>{"b: v3", "c: v3", "d: v3", "first: v1", "hard: v2"}));
  // Nothing waits: the next request begins a read of its own.
  Ask("later");
  AwaitBegun(4);
  Release(4);
  AwaitAnswers(6);
  EXPECT_EQ(Answers().back(), "later: v4");
}

TEST_F(ListVersionReadsTest, EveryRequestIsAnsweredOnceWhenAReadFailsIsLateOrCannotBeQueued) {
  Set(&failing, true);
  Ask("a");
  Ask("b");
  Release(2);
  AwaitAnswers(2);
  EXPECT_EQ(Answers(), (std::vector<std::string>{"a: none, the database is away", "b: none, the database is away"}));

  Set(&failing, false);
  ClearAnswers();
  Ask("slow");
  AwaitBegun(3);
  Ask("waiting");
  // The deadline of the read under way: it answers "slow", and "waiting", which would otherwise
  // wait up to another deadline; the next request begins a new read.
  std::function<void()> late;
  {
    std::lock_guard<std::mutex> lock(mutex);
    late = lates.back();
  }
  late();
  AwaitAnswers(2);
  EXPECT_EQ(Answers(), (std::vector<std::string>{"slow: none, the version was not read in time",
                                                 "waiting: none, the version was not read in time"}));
  Ask("next");
  AwaitBegun(4);
  Release(4);  // both reads end; the late one answers nobody again
  AwaitAnswers(3);
  EXPECT_EQ(Answers().front(), "next: v4");

  ClearAnswers();
  Set(&refusing, true);
  Ask("refused");
  AwaitAnswers(1);  // at once, or once the read before it has ended
  EXPECT_EQ(Answers(), std::vector<std::string>{"refused: none, the store queue is full"});
  Set(&refusing, false);
  Ask("after");
  AwaitBegun(5);
  Release(5);
  AwaitAnswers(2);
  EXPECT_EQ(Answers().front(), "after: v5");
}

}  // namespace
}  // namespace hiscore
