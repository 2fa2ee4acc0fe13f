#pragma once
// SettingsFixture plus a loopback HTTPS server that answers as the forecast server does (the
// sandbox's documents), made the forecast server for the test and trusted through its own
// certificate authority. Its weather is the tests' fixed moment (SandboxWeather.h). Tests may script
// other replies per path on server_.

#include "app/ZEForecastServer.h"
#include "platform/core/Clock.h"
#include "platform/net/NetworkEngine.h"
#include "tests/app/SettingsFixture.h"
#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/SandboxWeather.h"
#include "tools/sandbox/ForecastDocuments.h"

#include <httplib.h>

#include <string>

class SandboxServerFixture : public SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        launch("en-GB");
        ASSERT_TRUE(ZEForecastServer::setHost("127.0.0.1:" + std::to_string(server_.port())));
    }

    // Answers `path` with the sandbox's document for it.
    void serveSandbox(const std::string& path)
    {
        server_.handle(path, [](const httplib::Request& request, httplib::Response& response) {
            const sandbox::QueryItems query(request.params.begin(), request.params.end());
            const auto now = static_cast<std::int64_t>(platform::SystemClock().now().timeIntervalSince1970());
            const sandbox::ServedDocument document = sandbox::respond(request.path, query, now, platform::testing::sandboxWeatherClock());
            response.status = document.status;
            response.set_content(document.body, document.contentType);
        });
    }

    platform::testing::LoopbackHTTPServer server_;
    platform::testing::ScopedTrustedCA trust_{server_.caFile()};
};
