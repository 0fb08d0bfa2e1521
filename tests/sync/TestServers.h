#pragma once
// The kinds of real server the sync cases run against, made by one call.

#include "DavServer.h"

#include <memory>
#include <string>

namespace quillfen::sync::test {

enum class ServerKind { Radicale, Xandikos, SabreBasic, SabreDigest, Davical };

std::unique_ptr<DavServer> makeServer(ServerKind kind);
// A name for test names: "Radicale", "SabreDigest".
std::string kindName(ServerKind kind);

} // namespace quillfen::sync::test
