// The kinds of store call, as the metrics count them and a wrapper sees them pass.
#pragma once

namespace hiscore {

enum class StoreOp {
  kAddScore, kList, kCount, kModes, kModeSizes, kRankOf, kPlaceOf, kAccount, kAddAccount, kBanned,
  kLimitEvent, kSchemaVersion, kModeration, kExport, kListVersion, kCheckWrite, kCount_
};
// The name the metrics give it ("add_score", ...).
const char* StoreOpName(StoreOp op);

}  // namespace hiscore
