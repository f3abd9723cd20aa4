// Where the secrets and identities of a capture stand: the wire formats' fields that carry them
// (cookies, the CSRF token, the tracking id, the login body, account lists, JSON members named
// like them) and e-mail addresses anywhere.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/capture/capture_record.h"
#include "core/capture/redaction.h"

namespace tessaline::capture {

// Teaches `redactor` every secret that `record` carries.
void learn_from_record(Redactor& redactor, const Record& record);

// E-mail addresses in `text` (also with the "@" percent-encoded or JSON-escaped), as addresses.
std::vector<std::string> find_emails(std::string_view text);

// Whether a cookie of this name holds a session id (JSESSIONID, PHPSESSID, "sid", ...).
bool is_session_cookie(std::string_view name);

// The name=value pairs of a Cookie header ("a=b; c=d"); pieces without "=" are skipped.
std::vector<std::pair<std::string, std::string>> cookie_pairs(std::string_view header);

}  // namespace tessaline::capture
