// A small pool of threads of its own for password hashing (PBKDF2 takes tens of milliseconds by
// design), so that hashing never runs on a thread that serves requests or under a lock. The
// queue is bounded: a flood of password submissions is turned away instead of piling up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hiscore {

// PBKDF2-HMAC-SHA256 of the password, 32 bytes.
std::string HashPassword(const std::string& password, const std::string& salt, int iterations);

class PasswordHasher {
 public:
  // `threads` hashing threads; at most `queueLimit` jobs waiting.
  PasswordHasher(int threads, size_t queueLimit);
  ~PasswordHasher();  // Stop(), waiting as long as the jobs being hashed take
  PasswordHasher(const PasswordHasher&) = delete;
  PasswordHasher& operator=(const PasswordHasher&) = delete;

  // Hashes on a pool thread and calls done(hash) there. `done` must not throw. False, and `done`
  // is never called, when the queue is full or the pool has stopped.
  bool Hash(std::string password, std::string salt, int iterations, std::function<void(const std::string&)> done);

  // Ends the pool: those still waiting get done("") at once, on the calling thread, so that a
  // stop never waits for a whole queue of hashes; the jobs being hashed finish. Hash refuses from
  // the start of it. True once every thread has ended; false when a hash was still under way
  // after `limit` (one cannot be cut short): the threads are then left running, and the caller
  // must end the process rather than destroy what their `done` uses.
  bool Stop(std::chrono::milliseconds limit = std::chrono::milliseconds::max());

  // Jobs waiting for a thread, and jobs being hashed now.
  size_t waiting();
  size_t hashing();

 private:
  struct Job {
    std::string password, salt;
    int iterations;
    std::function<void(const std::string&)> done;
  };
  void Run();

  const size_t mQueueLimit;
  std::mutex mMutex;
  std::condition_variable mWake;
  std::condition_variable mIdle;  // a job's hash has finished
  std::deque<Job> mJobs;
  int mHashing = 0;               // jobs taken by a thread and not yet done
  bool mStopping = false;
  std::vector<std::thread> mThreads;
};

}  // namespace hiscore
