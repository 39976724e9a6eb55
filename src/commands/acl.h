// Which operations of the shell itself ("plugin:module|operation") a window's page may
// call, by window label. The program's own commands are not governed by it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace commands::acl {

// Whether a page of the window with that label may call the operation (its full name,
// for example "plugin:window|close"). Only the six window labels have grants.
bool allowed(std::string_view label, std::string_view operation);

// "Command {} not allowed by ACL"
std::string refusal(std::string_view operation);

// Every granted operation's full name (107 of them).
const std::vector<std::string>& granted();

}  // namespace commands::acl
