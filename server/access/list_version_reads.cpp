/*
 * Batches reads of a list's store version by game and mode. Version hands its answer to mCalls
 * under that key. The first lambda reads the key's version once per batch, and the second hands
 * the outcome to every answer queued in that batch.
 */
#include "list_version_reads.h"

#include <utility>

namespace hiscore {

ListVersionReads::ListVersionReads(Read read, Run run)
    : mCalls(std::move(run),
             [read](const Key& key, Batch* batch) {
               std::string version, why;
               batch->read = read(key.first, key.second, &version, &why);
               // A single string carries the version on success and the reason on failure.
               batch->versionOrWhy = batch->read ? version : why;
             },
             [](const Key&, Batch* batch, Calls::End end) {
               // The outcome counts as read only when the call ran and succeeded. A late end, or
               // any other end, gives every answer false with a fixed reason.
               bool read = end == Calls::End::kCalled && batch->read;
               std::string versionOrWhy = end == Calls::End::kCalled ? batch->versionOrWhy
                                          : end == Calls::End::kLate ? "the version was not read in time"
                                                                     : "the store queue is full";
               for (const Answer& answer : batch->answers) answer(read, versionOrWhy);
             }) {}

void ListVersionReads::Version(const std::string& game, const std::string& type, Answer answer) {
  mCalls.Add(Key(game, type), [&](Batch* batch) { batch->answers.push_back(std::move(answer)); });
}

}  // namespace hiscore
