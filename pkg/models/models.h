#pragma once

// Every record of the local API.

#include "pkg/models/account.h"
#include "pkg/models/automation_requests.h"
#include "pkg/models/automation_responses.h"
#include "pkg/models/common.h"
#include "pkg/models/disks.h"
#include "pkg/models/packages.h"
#include "pkg/models/portals.h"
#include "pkg/models/settings.h"
#include "pkg/models/subscription.h"
#include "pkg/models/system.h"
#include "pkg/models/teams.h"
#include "pkg/models/transfers.h"
#include "pkg/models/uploads.h"
