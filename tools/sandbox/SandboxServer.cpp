#include "tools/sandbox/SandboxServer.h"

#include "platform/core/Clock.h"
#include "tools/sandbox/ForecastDocuments.h"

#include <cmath>
#include <cstdio>

namespace sandbox {

using platform::Result;

Result<std::unique_ptr<SandboxServer>> SandboxServer::start(const CertificateAuthority& authority, int port)
{
    IssuedCertificate certificate = ZE_TRY(authority.issue({"localhost"}, {"127.0.0.1"}));
    std::unique_ptr<LoopbackListener> listener = ZE_TRY(LoopbackListener::make(certificate));
    httplib::Server& server = listener->server();
    server.Get(".*", [](const httplib::Request& request, httplib::Response& response) {
        QueryItems query(request.params.begin(), request.params.end());
        auto now = static_cast<std::int64_t>(std::floor(platform::Clock::current().now().timeIntervalSince1970()));
        ServedDocument document = respond(request.path, query, now);
        response.status = document.status;
        for (const auto& [name, value] : document.headers)
            response.set_header(name, value);
        response.set_content(document.body, document.contentType);
    });
    server.set_logger([](const httplib::Request& request, const httplib::Response& response) {
        // One write per line, so lines from concurrent requests never interleave. The path only:
        // queries carry what users typed and where they are.
        std::string line = "ze-sandbox: " + request.method + " " + request.path + " -> " + std::to_string(response.status)
            + " (" + std::to_string(response.body.size()) + " bytes)\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
    });
    ZE_TRY(listener->start(port));
    return std::unique_ptr<SandboxServer>(new SandboxServer(std::move(listener)));
}

} // namespace sandbox
