#pragma once
// MDYBetaUpdate: the beta service's answer, a JSON object {"url": …, "version_string": …}, and the
// texts of the alert that offers it. The build's address is opened in the browser when the tester
// agrees, so only an https address is taken: anything else could start another application or
// fetch over a plain connection.
//
// Thread: a plain value.

#include "platform/core/Error.h"
#include "platform/core/Value.h"

#include <memory>
#include <optional>
#include <string>

class MDYBetaUpdate {
public:
    // Nothing, with `error` set (URL error -1017, cannot parse response), unless `answer` is a
    // dictionary with an https "url".
    static std::shared_ptr<MDYBetaUpdate> betaUpdateWithDictionary(const platform::Value& answer,
        std::optional<platform::Error>* error = nullptr);

    const std::string& url() const { return url_; }
    const std::optional<std::string>& version() const { return version_; }
    std::string promptTitle() const;
    std::string promptMessage() const;
    std::string cancelLabel() const;
    std::string installLabel() const;

private:
    MDYBetaUpdate(std::string url, std::optional<std::string> version) : url_(std::move(url)), version_(std::move(version)) {}

    const std::string url_;
    const std::optional<std::string> version_;
};
