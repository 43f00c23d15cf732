#include "client/usage_store.h"

#include "client/xml_store.h"
#include "services/core/tracked_alloc.h"

int InstrStoreClose(InstrStoreRef** ref, ErrorRecord* err) {
  if (ref == nullptr || *ref == nullptr) return 1;
  if ((*ref)->store != nullptr) XmlStoreClose(&(*ref)->store, 0, err);
  RecordBatchClear(&(*ref)->taken);
  TrackedFree(*ref);
  *ref = nullptr;
  return 1;
}
