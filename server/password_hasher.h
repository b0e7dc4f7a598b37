// A small pool of threads of its own for password hashing (PBKDF2 takes tens of milliseconds by
// design), so that hashing never runs on a thread that serves requests or under a lock. The
// queue is bounded: a flood of password submissions is turned away instead of piling up.
#pragma once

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
  ~PasswordHasher();  // Stop()
  PasswordHasher(const PasswordHasher&) = delete;
  PasswordHasher& operator=(const PasswordHasher&) = delete;

  // Hashes on a pool thread and calls done(hash) there. `done` must not throw. False, and `done`
  // is never called, when the queue is full or the pool has stopped.
  bool Hash(std::string password, std::string salt, int iterations, std::function<void(const std::string&)> done);

  // Ends the pool: the jobs being hashed finish; those still waiting get done("") at once, on
  // the calling thread, so that a stop never waits for a whole queue of hashes. Hash refuses
  // from the start of it.
  void Stop();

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
  std::deque<Job> mJobs;
  bool mStopping = false;
  std::vector<std::thread> mThreads;
};

}  // namespace hiscore
