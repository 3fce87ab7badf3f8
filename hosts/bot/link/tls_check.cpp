/*
 * Builds a whole TLS context only so that its exceptions surface early.
 */
#include "hosts/bot/link/tls_check.h"

#include "hosts/bot/link/connection.h"

namespace biocompat::bot {

void CheckTlsFiles(const TlsSettings& settings) { MakeTlsContext(settings); }

}  // namespace biocompat::bot
