#pragma once

#include <string>
#include <string_view>

namespace tavro::local_platform {

// Lower-case hex of `bytes` random bytes from the system's secure source.
std::string RandomHex(std::size_t bytes);

// Identifiers the platform hands out; all are safe as path components, SQL identifier
// parts and shell words.
std::string NewPublicId();       // "sbx-" + 12 hex digits
std::string NewJobGroupId();     // "jg-" + 12 hex digits
std::string NewCorrelationId();  // a version-4 UUID
std::string NewArtifactId();     // "art-" + 12 hex digits
std::string NewApiKey();         // "tlp_" + 32 hex digits

// A password of about 24 characters that always holds characters a URL must escape
// ('@', '/', '%', ':', '#'), so every client that puts it into a URL has to encode it.
std::string NewHubPassword();

// Comparison whose time does not depend on where the texts differ.
bool SecretEquals(std::string_view a, std::string_view b);

}  // namespace tavro::local_platform
