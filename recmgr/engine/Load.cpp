// Placeholder until the record manager lands: nothing is installed, every call
// answers status 20.
#include "recmgr/RecordManager.h"

void RecMgrLoad() {}
