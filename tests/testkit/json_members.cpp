// The one compiled copy of the JSON type's members that test code links
// (see TORVANE_JSON_MEMBERS_ELSEWHERE in support/json_io.h).
#include "support/json_io.h"

template class nlohmann::basic_json<nlohmann::ordered_map>;
