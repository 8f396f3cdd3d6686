#pragma once

// Every record of the local API.

#include "models/account.h"
#include "models/automation_requests.h"
#include "models/automation_responses.h"
#include "models/common.h"
#include "models/disks.h"
#include "models/packages.h"
#include "models/portals.h"
#include "models/settings.h"
#include "models/subscription.h"
#include "models/system.h"
#include "models/teams.h"
#include "models/transfers.h"
#include "models/uploads.h"
