// The password hashing pool.
#include "password_hasher.h"

#include <openssl/evp.h>

namespace hiscore {

std::string HashPassword(const std::string& password, const std::string& salt, int iterations) {
  unsigned char hash[32];
  // The output is a 32-byte key from HMAC-SHA256. Sizes are cast to int for the OpenSSL interface.
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), reinterpret_cast<const unsigned char*>(salt.data()),
                    static_cast<int>(salt.size()), iterations, EVP_sha256(), sizeof hash, hash);
  return std::string(reinterpret_cast<char*>(hash), sizeof hash);
}

PasswordHasher::PasswordHasher(int threads, size_t queueLimit) : mQueueLimit(queueLimit) {
  // The threads start in the constructor body, after every member exists, and each runs Run until
  // the pool stops.
  for (int i = 0; i < threads; ++i) mThreads.emplace_back([this] { Run(); });
}

PasswordHasher::~PasswordHasher() { Stop(); }

bool PasswordHasher::Hash(std::string password, std::string salt, int iterations,
                          std::function<void(const std::string&)> done) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // The stop check and the push happen under one lock, so no job can be queued after Stop has
    // swapped the queue out.
    if (mStopping || mJobs.size() >= mQueueLimit) return false;
    mJobs.push_back(Job{std::move(password), std::move(salt), iterations, std::move(done)});
  }
  mWake.notify_one();
  return true;
}

bool PasswordHasher::Stop(std::chrono::milliseconds limit) {
  std::deque<Job> waiting;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mStopping = true;
    // The waiting jobs are taken under the lock, and their callbacks run after it is released, so
    // a callback may call waiting() or Hash without deadlock (Hash then returns false).
    waiting.swap(mJobs);
  }
  mWake.notify_all();
  for (Job& job : waiting) job.done("");
  {
    std::unique_lock<std::mutex> lock(mMutex);
    // Every worker lowers mHashing and then signals mIdle, so this wakes when the last running
    // hash is done.
    auto finished = [this] { return mHashing == 0; };
    if (limit == std::chrono::milliseconds::max()) {
      mIdle.wait(lock, finished);
    } else if (!mIdle.wait_for(lock, limit, finished)) {
      return false;
    }
  }
  // The workers were woken by notify_all and see mStopping with an empty queue, so each one
  // returns and can be joined.
  for (std::thread& t : mThreads) {
    if (t.joinable()) t.join();
  }
  return true;
}

size_t PasswordHasher::waiting() {
  std::lock_guard<std::mutex> lock(mMutex);
  return mJobs.size();
}

size_t PasswordHasher::hashing() {
  std::lock_guard<std::mutex> lock(mMutex);
  return static_cast<size_t>(mHashing);
}

void PasswordHasher::Run() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mMutex);
      mWake.wait(lock, [this] { return mStopping || !mJobs.empty(); });
      if (mJobs.empty()) return;  // stopping
      job = std::move(mJobs.front());
      mJobs.pop_front();
      // The job is counted under the same lock that popped it. Stop therefore never sees a job
      // that is neither queued nor counted.
      ++mHashing;
    }
    // Both the hash and the callback run outside the lock, so a slow job never blocks Hash or the
    // counters.
    job.done(HashPassword(job.password, job.salt, job.iterations));
    {
      std::lock_guard<std::mutex> lock(mMutex);
      --mHashing;
    }
    mIdle.notify_all();
  }
}

}  // namespace hiscore
