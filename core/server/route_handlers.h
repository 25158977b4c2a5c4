// Route handlers that live beside the module they serve, one file per module
// (routes_<module>.cpp); routes.cpp lists them in the table.
#pragma once

#include "core/server/service.h"
#include "core/util/json.h"

namespace tavro::server {

using Handler = Reply (*)(ServiceState&, const RouteRequest&);

// Shared by the handlers: the 200 envelope with `ok` true.
Reply ok_reply(json::Value value, const RouteRequest& request);
// The workspace listing as a JSON array; an empty one when listing fails.
json::Value workspace_files_value();

// Package tools.
Reply inspect_route(ServiceState&, const RouteRequest&);
Reply sanitize_route(ServiceState&, const RouteRequest&);
Reply patch_entry_route(ServiceState&, const RouteRequest&);

}  // namespace tavro::server
