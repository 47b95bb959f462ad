// The record manager's status numbers: those of the call's vocabulary.
#pragma once

#include "recmgr/RecMgrCodes.h"
