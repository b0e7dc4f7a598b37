#include "list_version_reads.h"

namespace hiscore {

void ListVersionReads::Version(const std::string& game, const std::string& type, Answer answer) {
  Key key(game, type);
  bool start = false;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    Mode& mode = mModes[key];
    if (mode.waiting == nullptr) mode.waiting = std::make_shared<Batch>();
    mode.waiting->answers.push_back(std::move(answer));
    start = !mode.reading;
    mode.reading = true;
  }
  if (start) StartRead(key);
}

void ListVersionReads::StartRead(const Key& key) {
  std::shared_ptr<Batch> batch;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    batch = std::move(mModes[key].waiting);
  }
  // Every request in the batch arrived before the read is queued, so before it begins.
  bool queued = mRun(
      [this, key, batch] {
        std::string version, why;
        bool read = mRead(key.first, key.second, &version, &why);
        if (Finish(batch, read, read ? version : why)) Ended(key);
      },
      [this, key, batch] {
        // The database has not answered for a whole deadline: the requests that came meanwhile
        // are answered now too, rather than waiting up to another deadline for a read of their
        // own. The next request begins a new read.
        const char* why = "the version was not read in time";
        if (!Finish(batch, false, why)) return;
        std::shared_ptr<Batch> waiting;
        {
          std::lock_guard<std::mutex> lock(mMutex);
          waiting = std::move(mModes[key].waiting);
        }
        if (waiting != nullptr) Finish(waiting, false, why);
        Ended(key);
      },
      batch->since);
  if (!queued && Finish(batch, false, "the store queue is full")) Ended(key);
}

bool ListVersionReads::Finish(const std::shared_ptr<Batch>& batch, bool read, const std::string& versionOrWhy) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (batch->answered) return false;
    batch->answered = true;
  }
  for (const Answer& answer : batch->answers) answer(read, versionOrWhy);
  return true;
}

void ListVersionReads::Ended(const Key& key) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    auto mode = mModes.find(key);
    if (mode->second.waiting == nullptr) {
      mModes.erase(mode);
      return;
    }
  }
  // Queued again rather than read on this thread: a busy mode must not hold a store thread
  // from the other calls waiting.
  StartRead(key);
}

}  // namespace hiscore
