// The start's check of the TLS files, without the socket types: a bad
// --ca-file or client certificate is a usage error, found before the bot
// connects, by a program that needs no more of the network than this.
#pragma once

#include "hosts/bot/base/settings.h"

namespace biocompat::bot {

// Builds the TLS context the connections would use, and drops it; throws
// std::runtime_error, as MakeTlsContext does, when the CA file or the client
// certificate cannot be used.
void CheckTlsFiles(const TlsSettings& settings);

}  // namespace biocompat::bot
