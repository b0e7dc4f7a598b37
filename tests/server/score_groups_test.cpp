// Scores written together without a thread each: the scores handed in during a write go
// together in the next one, each is answered once with its own result, and all are answered
// when a write is late or cannot be queued.
#include "access/score_groups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hiscore {
namespace {

// A store whose writes wait until the test lets them go, each storing a score unless its GUID
// is "taken", and recording the GUIDs it was given; a pool whose calls each run on a thread of
// their own, or whose late handlers the test calls.
class ScoreGroupsTest : public ::testing::Test {
 protected:
  ~ScoreGroupsTest() override {
    Release(1000);
    for (std::thread& t : threads) t.join();
  }
  void Write(std::vector<GroupedScore>* group) {
    std::unique_lock<std::mutex> lock(mutex);
    int mine = ++begun;
    std::string guids;
    for (const GroupedScore& g : *group) guids += (guids.empty() ? "" : " ") + g.score.guid;
    writes.push_back(guids);
    changed.notify_all();
    changed.wait(lock, [&] { return released >= mine; });
    for (GroupedScore& g : *group) {
      g.result = g.score.guid == "taken" ? AddResult::kConflict : AddResult::kStored;
      g.rank = g.score.score;
    }
  }
  bool Run(std::function<void()> work, std::function<void()> late, StoreClock::time_point since) {
    std::lock_guard<std::mutex> lock(mutex);
    if (refusing) return false;
    sinces.push_back(since);
    lates.push_back(std::move(late));
    threads.emplace_back(std::move(work));
    return true;
  }
  void Release(int writesDone) {
    std::lock_guard<std::mutex> lock(mutex);
    released = writesDone;
    changed.notify_all();
  }
  void AwaitBegun(int n) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return begun >= n; });
  }
  void AwaitAnswers(size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return answers.size() >= n; });
  }
  // Hands in a score; its answer is added to `answers` as "guid: what became of it".
  void Add(const std::string& guid, int score = 1) {
    StoredScore s;
    s.guid = guid;
    s.score = score;
    groups.Add(GroupedScore("Demo", "Easy", s, 500), [this, guid](ScoreGroups::End end, const GroupedScore& w) {
      std::string what = end == ScoreGroups::End::kLate        ? "late"
                         : end == ScoreGroups::End::kQueueFull ? "queue full"
                         : w.result == AddResult::kStored      ? "stored, rank " + std::to_string(w.rank)
                                                               : "conflict";
      std::lock_guard<std::mutex> lock(mutex);
      answers.push_back(guid + ": " + what);
      changed.notify_all();
    });
  }
  void Set(bool* flag, bool value) {
    std::lock_guard<std::mutex> lock(mutex);
    *flag = value;
  }
  std::vector<std::string> Answers() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> sorted = answers;
    std::sort(sorted.begin(), sorted.end());
    answers.clear();
    return sorted;
  }
  std::vector<std::string> Writes() {
    std::lock_guard<std::mutex> lock(mutex);
    return writes;
  }

  std::mutex mutex;
  std::condition_variable changed;
  int begun = 0, released = 0;
  bool refusing = false;
  std::vector<std::string> answers, writes;
  std::vector<std::function<void()>> lates;
  std::vector<StoreClock::time_point> sinces;  // what each write's deadline counts from
  std::vector<std::thread> threads;
  ScoreGroups groups{[this](std::vector<GroupedScore>* g) { Write(g); },
                     [this](std::function<void()> w, std::function<void()> l, StoreClock::time_point since) {
                      return Run(std::move(w), std::move(l), since);
                    }};
};

TEST_F(ScoreGroupsTest, ScoresHandedInDuringAWriteGoTogetherInTheNext) {
  Add("a", 7);
  AwaitBegun(1);
  StoreClock::time_point firstWaiting = StoreClock::now();
  Add("b", 2);
  StoreClock::time_point handedIn = StoreClock::now();
  Add("taken", 3);
  Add("b", 2);  // the same GUID twice: the store sorts it out, each copy is answered
  // Nothing more is written until the first write ends.
  EXPECT_EQ(Writes(), std::vector<std::string>{"a"});
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Release(1);
  AwaitBegun(2);
  EXPECT_EQ(Writes(), (std::vector<std::string>{"a", "b taken b"}));
  {
    // The second write's deadline counts from when its first score came, not from when the first
    // write let it go: no score waits longer than one deadline for its answer.
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(sinces.size(), 2u);
    EXPECT_GE(sinces[1], firstWaiting);
    EXPECT_LE(sinces[1], handedIn);
  }
  Release(2);
  AwaitAnswers(4);
  EXPECT_EQ(Answers(), (std::vector<std::string>{"a: stored, rank 7", "b: stored, rank 2", "b: stored, rank 2",
                                                 "taken: conflict"}));
  // Nothing waits: the next score is written at once, on its own.
  Add("c", 4);
  AwaitBegun(3);
  Release(3);
  AwaitAnswers(1);
  EXPECT_EQ(Answers(), std::vector<std::string>{"c: stored, rank 4"});
  EXPECT_EQ(Writes().back(), "c");
}

TEST_F(ScoreGroupsTest, EveryScoreIsAnsweredOnceWhenAWriteIsLateOrCannotBeQueued) {
  Add("slow");
  AwaitBegun(1);
  Add("waiting");
  // The deadline of the write under way: it answers "slow", and "waiting", which would otherwise
  // wait up to another deadline; the next score begins a new write.
  std::function<void()> late;
  {
    std::lock_guard<std::mutex> lock(mutex);
    late = lates.back();
  }
  late();
  AwaitAnswers(2);
  EXPECT_EQ(Answers(), (std::vector<std::string>{"slow: late", "waiting: late"}));
  Add("next");
  AwaitBegun(2);
  Release(2);  // both writes end; the late one answers nobody again
  AwaitAnswers(1);
  EXPECT_EQ(Answers(), std::vector<std::string>{"next: stored, rank 1"});

  Set(&refusing, true);
  Add("refused");
  AwaitAnswers(1);
  EXPECT_EQ(Answers(), std::vector<std::string>{"refused: queue full"});
  Set(&refusing, false);
  Add("after");
  AwaitBegun(3);
  Release(3);
  AwaitAnswers(1);
  EXPECT_EQ(Answers(), std::vector<std::string>{"after: stored, rank 1"});
  EXPECT_EQ(Writes(), (std::vector<std::string>{"slow", "next", "after"})) << "a late score was written after all";
}

}  // namespace
}  // namespace hiscore
