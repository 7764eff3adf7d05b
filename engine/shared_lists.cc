#include "engine/shared_lists.h"

#include "engine/dispatch_types.h"

namespace telvar {

TDispatchList::TDispatchList() = default;
TDispatchList::~TDispatchList() = default;
TClientQueueList::TClientQueueList() = default;
TClientQueueList::~TClientQueueList() = default;

}  // namespace telvar
