#include "TestServers.h"

#include "DavicalServer.h"
#include "RadicaleServer.h"
#include "SabreServer.h"
#include "XandikosServer.h"

namespace quillfen::sync::test {

std::unique_ptr<DavServer> makeServer(ServerKind kind)
{
    switch (kind) {
    case ServerKind::Radicale:
        return std::make_unique<RadicaleServer>();
    case ServerKind::Xandikos:
        return std::make_unique<XandikosServer>();
    case ServerKind::SabreBasic:
        return std::make_unique<SabreServer>(SabreServer::Login::Basic);
    case ServerKind::SabreDigest:
        return std::make_unique<SabreServer>(SabreServer::Login::Digest);
    case ServerKind::Davical:
        break;
    }
    return std::make_unique<DavicalServer>();
}

std::string kindName(ServerKind kind)
{
    switch (kind) {
    case ServerKind::Radicale: return "Radicale";
    case ServerKind::Xandikos: return "Xandikos";
    case ServerKind::SabreBasic: return "SabreBasic";
    case ServerKind::SabreDigest: return "SabreDigest";
    case ServerKind::Davical: break;
    }
    return "Davical";
}

} // namespace quillfen::sync::test
