/*
 * Turns two notifications into update checks, and a usable answer into an alert that can open the
 * new build's address. A notification leads to checkForUpdate, which sends the request from the
 * serial queue; the network client's completion comes back to that queue as handleAnswer, and the
 * alert and its button run on the main queue. The suspension and in-flight flags are read and
 * written under mutex_, which is released before the delegate, the network client or the alert is
 * called. An owner creates the controller, calls start() and, when it ends before the process,
 * stop().
 */
#include "services/crash/kit/MDYBetaController.h"

#include "services/crash/kit/MDYApplicationFacts.h"
#include "services/crash/kit/MDYConsole.h"
#include "services/crash/kit/MDYKitConstants.h"
#include "services/crash/kit/MDYKitRequest.h"
#include "services/kithost/HBRApplicationFacts.h"
#include "services/kithost/HBRCertificatePinner.h"
#include "services/kithost/HBRSettingsOnboardingManager.h"
#include "services/kithost/HBRURLBuilder.h"
#include "services/kithost/Harbor.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/ui/application/Application.h"

namespace {

// Handed to the network client with the request; retrying_ stays true until that client reports
// its final result, so the whole series counts as one check.
constexpr unsigned kCheckRetryLimit = 10;

} // namespace

bool MDYBetaController::isBetaSupported()
{
    return !MDYApplicationIsExtension() && HBRInstallationSource() == 3;
}

std::shared_ptr<MDYBetaController> MDYBetaController::initWithDelegate(std::weak_ptr<MDYBetaControllerDelegate> delegate,
    std::optional<std::string> betaToken)
{
    // The constructor is private, so std::make_shared cannot reach it. Shared ownership from the
    // start is what lets weak_from_this() work in start() and in the queued tasks.
    return std::shared_ptr<MDYBetaController>(new MDYBetaController(std::move(delegate), std::move(betaToken)));
}

MDYBetaController::MDYBetaController(std::weak_ptr<MDYBetaControllerDelegate> delegate, std::optional<std::string> betaToken)
    : delegate_(std::move(delegate)),
      betaToken_(std::move(betaToken)),
      queue_(platform::DispatchQueue::create(std::string(kMDYKitIdentifier) + ".beta"))
{
    const std::shared_ptr<platform::Bundle> bundle = platform::Bundle::mainBundle();
    // The pinned certificates come from the bundle's configuration. If no client can be made, the
    // controller still exists and can be started, but checkForUpdate returns at its null test each
    // time.
    networkClient_ = HBRNetworkClient::create(nullptr,
        HBRPinnedCertificatesFromConfiguration(bundle->infoDictionary(), bundle->bundlePath()).certificates);
    if (!networkClient_)
        MDYConsoleDebugLog("[Mayday:Beta] Failed to configure networking");
}

// Nothing here waits on a queue or cancels through one: the last owner may be a task of the beta
// queue itself, or the process's exit (the kit's shared instance goes with the statics, after the
// threads' own state). The observers go with their tokens, and a check or an answer still out holds
// this controller only weakly, so none runs on it afterwards. stop() is the orderly end.
MDYBetaController::~MDYBetaController() = default;

bool MDYBetaController::start()
{
    if (!betaToken_)
        return false;
    // The observers are stored in this object, so a strong capture in their callback would make
    // the controller own itself and never be destroyed.
    std::weak_ptr<MDYBetaController> weak = weak_from_this();
    const auto check = [weak](const platform::Notification&) {
        if (const auto self = weak.lock())
            self->checkForUpdate();
    };
    platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter();
    std::lock_guard lock(mutex_);
    observers_.push_back(center.addObserver(kHBRSettingsAvailableNotification, nullptr, nullptr, check));
    observers_.push_back(center.addObserver(platform::kApplicationWillEnterForegroundNotification, nullptr, nullptr, check));
    return true;
}

void MDYBetaController::stop()
{
    {
        std::lock_guard lock(mutex_);
        // The observers go first, so that no notification adds a check behind the empty task
        // below.
        observers_.clear();
    }
    // Returns once the work queued before it has run, so the client is not cancelled under a check
    // that is still starting. Calling stop() from a task of this queue would wait for itself.
    queue_->sync([] {});
    if (networkClient_)
        networkClient_->invalidateAndCancel();
}

bool MDYBetaController::checksSuspended() const
{
    std::lock_guard lock(mutex_);
    return checksSuspended_;
}

// Asks the delegate for the settings and API key each time, so a check uses their current values.
// Gives nothing when the delegate is gone, the build has no token or there are no settings;
// checkForUpdate then ends without marking a check as in flight.
std::optional<platform::URLRequest> MDYBetaController::updateCheckRequest()
{
    const auto delegate = delegate_.lock();
    if (!delegate || !betaToken_)
        return std::nullopt;
    const std::shared_ptr<MDYSettings> settings = delegate->settingsForBetaController(*this);
    if (!settings)
        return std::nullopt;
    HBRURLBuilder builder = HBRURLBuilder::URLWithBase(settings->betaEndpoint());
    builder.appendComponent("/spi/v2/platforms/");
    builder.appendComponent("ios");
    builder.appendComponent("/apps/");
    builder.escapeAndAppendComponent(HBREscapedBundleIdentifier());
    builder.appendComponent("/beta_update_check");
    builder.appendValue(HBRBundleVersion() ? platform::Value(*HBRBundleVersion()) : platform::Value(), "build_version");
    builder.appendValue(HBRBundleShortVersionString() ? platform::Value(*HBRBundleShortVersionString()) : platform::Value(),
        "display_version");
    const std::optional<std::string> instance = Harbor::sharedSDK()->instanceIdentifier();
    builder.appendValue(instance ? platform::Value(*instance) : platform::Value(), "instance");
    builder.appendValue(platform::Value(HBRInstallationSource()), "source");
    MDYConsoleDebugLog("[Mayday:Beta] Beta Update-Check url string: '" + builder.URLString() + "'");

    platform::URLRequest request = MDYKitRequest(builder.URLString(), 10.0, delegate->APIKeyForBetaController(*this));
    // The token travels in a header rather than in the address, so the debug line above does not
    // print it.
    request.setValue(*betaToken_, "X-Mayday-Beta-Token");
    return request;
}

void MDYBetaController::checkForUpdate()
{
    // The tests and the later setting of retrying_ are two separate locked steps. Running them in
    // one task of a serial queue keeps two triggers from both passing the tests before either sets
    // the flag.
    queue_->async([weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self || !self->networkClient_)
            return;
        {
            std::lock_guard lock(self->mutex_);
            if (!isBetaSupported() || self->checksSuspended_ || self->retrying_)
                return;
        }
        MDYConsoleDebugLog("[Mayday:Beta] Loading beta update");
        // Called without mutex_ held: it calls into the delegate, which may call
        // checksSuspended(), and that locks the same non-recursive mutex.
        const std::optional<platform::URLRequest> request = self->updateCheckRequest();
        if (!request)
            return;
        {
            std::lock_guard lock(self->mutex_);
            // Set only once a request exists. Set earlier, a return for want of settings would
            // leave it true with no answer to clear it, and later triggers would be dropped.
            self->retrying_ = true;
        }
        self->networkClient_->startDataTaskWithRequest(*request, kCheckRetryLimit,
            [weak](const platform::Data& body, const std::optional<platform::HTTPURLResponse>&,
                const std::optional<platform::Error>& error) {
                if (const auto self = weak.lock())
                    self->queue_->async([self, body, error] { self->handleAnswer(body, error); });
            });
    });
}

void MDYBetaController::handleAnswer(const platform::Data& body, const std::optional<platform::Error>& error)
{
    {
        // Either way this check is over: a failure must not stop later checks for good.
        std::lock_guard lock(mutex_);
        retrying_ = false;
    }
    // A failed or empty answer returns before any suspension begins, so the next trigger may ask
    // again at once.
    if (error || body.empty()) {
        MDYConsoleDebugLog("[Mayday:Beta] Failed to load update '" + (error ? error->description() : std::string("empty answer")) + "'");
        return;
    }
    MDYConsoleDebugLog("[Mayday:Beta] Beta update loaded");
    // Comes before parsing, so an answer that is not JSON or holds no https address also holds off
    // further checks for the suspend duration.
    temporarilySuspendChecks();
    const platform::Result<platform::Value> answer = platform::JSONSerialization::JSONObjectWithData(body);
    if (!answer) {
        MDYConsoleDebugLog("[Mayday:Beta] Unable to deserialize beta update data: " + answer.error().description());
        didGetUpdate(nullptr);
        return;
    }
    std::optional<platform::Error> invalid;
    const std::shared_ptr<MDYBetaUpdate> update = MDYBetaUpdate::betaUpdateWithDictionary(*answer, &invalid);
    // Dereferencing invalid is sound because betaUpdateWithDictionary fills the error whenever it
    // returns null.
    if (!update)
        MDYConsoleDebugLog("[Mayday:Beta] Unable to read beta update data: " + invalid->description());
    didGetUpdate(update);
}

void MDYBetaController::temporarilySuspendChecks()
{
    const auto delegate = delegate_.lock();
    const std::shared_ptr<MDYSettings> settings = delegate ? delegate->settingsForBetaController(*this) : nullptr;
    const std::optional<double> duration = settings ? settings->betaSuspendDuration() : std::nullopt;
    // Without a delegate, settings or a positive duration nothing is suspended, and the next
    // trigger checks again.
    if (!duration || *duration <= 0)
        return;
    uint64_t suspension = 0;
    {
        std::lock_guard lock(mutex_);
        checksSuspended_ = true;
        // The timer carries this number. If suspension 2 began before timer 1 fired, timer 1 would
        // compare 2 with 1 and leave the flag set for timer 2.
        suspension = ++suspension_;
    }
    platform::DispatchQueue::main()->after(*duration, [weak = weak_from_this(), suspension] {
        const auto self = weak.lock();
        if (!self)
            return;
        std::lock_guard lock(self->mutex_);
        // Only the latest suspension's timer lifts it.
        if (self->suspension_ == suspension)
            self->checksSuspended_ = false;
    });
}

// Ends a check: null, for an answer that could not be used, is only logged; an update is offered
// on the main queue, where the alert is made and shown.
void MDYBetaController::didGetUpdate(const std::shared_ptr<MDYBetaUpdate>& update)
{
    if (!update) {
        MDYConsoleDebugLog("[Mayday:Beta] Beta update url is invalid");
        return;
    }
    platform::DispatchQueue::main()->async([weak = weak_from_this(), update] {
        const auto self = weak.lock();
        if (!self)
            return;
        // Without a version the message ends in the line break alone.
        const std::string message = update->promptMessage() + "\n" + update->version().value_or("");
        auto alert = platform::AlertView::make(update->promptTitle(), message,
            std::static_pointer_cast<platform::AlertViewDelegate>(self), update->cancelLabel(), {update->installLabel()});
        {
            std::lock_guard lock(self->mutex_);
            // Stored before show(), so that a button press finds the update it refers to.
            self->activeUpdate_ = update;
            self->alert_ = alert;
        }
        alert->show();
    });
}

void MDYBetaController::clickedButtonAtIndex(platform::AlertView& alert, int buttonIndex)
{
    std::shared_ptr<MDYBetaUpdate> update;
    {
        std::lock_guard lock(mutex_);
        // Taking the update out under the lock means it is acted on once: a second call finds null
        // and returns. The address is opened after the lock is released.
        update = std::move(activeUpdate_);
        alert_.reset();
    }
    // Any index but the cancel button's counts as install, which holds because the alert is made
    // with one other button.
    if (!update || buttonIndex == alert.cancelButtonIndex())
        return;
    platform::Application* application = platform::Application::shared();
    // The address was checked for https when the update was made. Without an application object
    // nothing is opened and the result is logged as a failure.
    const bool opened = application && application->openURL(update->url());
    MDYConsoleDebugLog(std::string("[Mayday:Beta] Beta update url open ") + (opened ? "success" : "failure"));
}
