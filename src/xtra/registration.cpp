// Register: enters the instance class and its message table into the host's registry of Xtras.
#include "xtra/registration.h"

#include <cstdint>

#include "xtra/message_table.h"

namespace tw {

host::HResult RegisterXtra(host::RegistryCache* cache, host::Dictionary* xtraDictionary) {
  host::Dictionary* entry = nullptr;
  cache->AddRegistryEntry(xtraDictionary, &kXtraInstanceClassId, &host::kScriptInterfaceId, &entry);
  if (entry == nullptr) return host::kOutOfMemory;
  const uint8_t safe = 1;
  host::HResult result = entry->Put(6, &safe, 1, "safeForShockwave");
  if (result != host::kOk) return result;
  return entry->Put(9, kMessageTable, 0, "msgTable");
}

}  // namespace tw
