#include "score_groups.h"

#include <utility>

namespace hiscore {

ScoreGroups::ScoreGroups(Write write, Run run)
    : mCalls(std::move(run), [write](int, Batch* batch) { write(&batch->scores); },
             [](int, Batch* batch, Calls::End end) {
               // Past its deadline the write may still be filling the scores in: the late answers
               // read none.
               static const GroupedScore kUnwritten;
               End how = end == Calls::End::kCalled ? End::kWritten
                         : end == Calls::End::kLate ? End::kLate
                                                    : End::kQueueFull;
               for (size_t i = 0; i < batch->answers.size(); ++i) {
                 batch->answers[i](how, how == End::kWritten ? batch->scores[i] : kUnwritten);
               }
             }) {}

void ScoreGroups::Add(GroupedScore score, Answer answer) {
  mCalls.Add(0, [&](Batch* batch) {
    batch->scores.push_back(std::move(score));
    batch->answers.push_back(std::move(answer));
  });
}

}  // namespace hiscore
