// The field tables of the short forms of tags and teamspaces.

#include "client/records/portals/tag_partial.h"
#include "client/records/portals/teamspace_partial.h"
#include "pkg/jsonmodel/fields.h"

namespace vusk::client::records {

namespace {

using namespace jsonmodel;

constexpr Field kTagPartialFields[] = {
    F<&TagPartial::ID>("id", Optional()),
    F<&TagPartial::Name>("name", Optional()),
};

constexpr Field kTeamspacePartialFields[] = {
    F<&TeamspacePartial::ID>("id", Optional()),
    F<&TeamspacePartial::Name>("name", Optional()),
};

}  // namespace

VUSK_JSON_RECORD_DEFINE(TagPartial, kTagPartialFields)
VUSK_JSON_RECORD_DEFINE(TeamspacePartial, kTeamspacePartialFields)

}  // namespace vusk::client::records
