// HTTP status codes as the program words them in messages.
#pragma once

#include <string>
#include <string_view>

namespace util {

// The standard reason phrase of a status code ("Service Unavailable" for 503), or empty
// for a code the table does not know.
std::string_view reason_phrase(long code);

// "503 Service Unavailable": the code with the server's own reason phrase when it sent
// one, else the standard phrase, else the number alone.
std::string status_text(long code, std::string_view reason);

}  // namespace util
