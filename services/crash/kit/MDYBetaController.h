#pragma once
// MDYBetaController: for builds handed to testers (signed for distribution, carrying a beta token),
// asks the beta service whenever settings arrive and whenever the application comes back to the
// foreground whether a newer test build exists, and offers it in an alert whose install button
// opens the build's https address. After an answer, checks are suspended for the settings' beta
// suspend duration (a timer on the injectable clock).
//
// One request at a time: triggers that arrive while one is in flight are dropped. A failed request
// ends its turn, so the next trigger checks again.
//
// Thread: checks and answers on the serial queue "<kit>.beta"; the alert and the suspension timer on
// the main queue. stop() removes the observers and waits for the queue; the destructor waits for
// nothing (it may run at the process's exit), so an owner that ends before the process calls stop().

#include "services/crash/kit/MDYBetaUpdate.h"
#include "services/crash/kit/MDYSettings.h"
#include "services/kithost/HBRNetworkClient.h"

#include "platform/core/DispatchQueue.h"
#include "platform/core/NotificationCenter.h"
#include "platform/net/URLRequest.h"
#include "platform/ui/controls/AlertView.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class MDYBetaController;

class MDYBetaControllerDelegate {
public:
    virtual ~MDYBetaControllerDelegate() = default;
    virtual std::optional<std::string> APIKeyForBetaController(MDYBetaController& controller) = 0;
    virtual std::shared_ptr<MDYSettings> settingsForBetaController(MDYBetaController& controller) = 0;
};

class MDYBetaController final : public platform::AlertViewDelegate, public std::enable_shared_from_this<MDYBetaController> {
public:
    static bool isBetaSupported();
    // `betaToken`: the token of this build (MDYBetaTokenRead() in the application).
    static std::shared_ptr<MDYBetaController> initWithDelegate(std::weak_ptr<MDYBetaControllerDelegate> delegate,
        std::optional<std::string> betaToken);
    ~MDYBetaController() override;

    const std::optional<std::string>& betaToken() const { return betaToken_; }
    // Starts observing; false (and never checks) without a beta token.
    bool start();
    void stop();
    void checkForUpdate();
    // The check request (nothing without settings' endpoint or a token).
    std::optional<platform::URLRequest> updateCheckRequest();

    bool checksSuspended() const;
    const std::shared_ptr<platform::AlertView>& alert() const { return alert_; }
    void clickedButtonAtIndex(platform::AlertView& alert, int buttonIndex) override;

private:
    MDYBetaController(std::weak_ptr<MDYBetaControllerDelegate> delegate, std::optional<std::string> betaToken);
    void handleAnswer(const platform::Data& body, const std::optional<platform::Error>& error);
    void temporarilySuspendChecks();
    void didGetUpdate(const std::shared_ptr<MDYBetaUpdate>& update);

    const std::weak_ptr<MDYBetaControllerDelegate> delegate_;
    const std::optional<std::string> betaToken_;
    const std::shared_ptr<platform::DispatchQueue> queue_;
    std::shared_ptr<HBRNetworkClient> networkClient_;

    mutable std::mutex mutex_;
    bool checksSuspended_ = false;
    bool retrying_ = false;
    uint64_t suspension_ = 0;
    std::shared_ptr<MDYBetaUpdate> activeUpdate_;
    std::shared_ptr<platform::AlertView> alert_;
    std::vector<std::shared_ptr<platform::NotificationCenter::Token>> observers_;
};
