/*
 * Moves the events of one HTTP load from the network thread to the run loop of the thread that
 * made the connection. start() hands the engine an Observer, which turns each event into a closure
 * posted to that loop; the closure calls the matching deliver method, which passes the event to
 * the delegate. Since state_ is read and changed on the owning thread alone, it needs no lock, and
 * each deliver method checks it first. That check is what silences events still queued when
 * cancel() is called.
 */
#include "platform/net/URLConnection.h"

#include "platform/core/RunLoop.h"

namespace platform {

// Carries the engine's network-thread events to the connection's run loop. It holds the
// connection strongly, which keeps a loading connection alive however its owner treats it.
class URLConnection::Observer final : public TransferObserver {
public:
    Observer(std::shared_ptr<URLConnection> connection, std::weak_ptr<RunLoop> loop)
        : connection_(std::move(connection)), loop_(std::move(loop))
    {
    }

    void transferDidReceiveResponse(const HTTPURLResponse& response) override
    {
        post([response](URLConnection& c) { c.deliverResponse(response); });
    }
    void transferDidReceiveData(const std::uint8_t* bytes, std::size_t length) override
    {
        // The bytes are copied because the closure runs later, on another thread, when the
        // engine's buffer may have been reused.
        post([data = Data(bytes, bytes + length)](URLConnection& c) { c.deliverData(data); });
    }
    void transferDidSendBodyData(std::int64_t totalSent, std::int64_t totalExpected) override
    {
        post([=](URLConnection& c) { c.deliverBodyProgress(totalSent, totalExpected); });
    }
    void transferDidComplete(const std::optional<Error>& error) override
    {
        post([error](URLConnection& c) { c.deliverCompletion(error); });
    }

private:
    template <typename F>
    void post(F event)
    {
        // If the run loop is gone, the event is dropped. Each posted closure holds its own
        // reference to the connection, so the connection outlives the events still queued.
        if (auto loop = loop_.lock())
            loop->post([connection = connection_, event = std::move(event)] { event(*connection); });
    }

    std::shared_ptr<URLConnection> connection_;
    std::weak_ptr<RunLoop> loop_;
};

std::shared_ptr<URLConnection> URLConnection::make(
    URLRequest request, std::weak_ptr<URLConnectionDelegate> delegate, StartImmediately startImmediately)
{
    return make(std::move(request), std::move(delegate), startImmediately, NetworkEngine::defaultTransferOptions());
}

std::shared_ptr<URLConnection> URLConnection::make(URLRequest request, std::weak_ptr<URLConnectionDelegate> delegate,
    StartImmediately startImmediately, TransferOptions options)
{
    std::shared_ptr<URLConnection> connection(
        new URLConnection(std::move(request), std::move(delegate), std::move(options)));
    // Starting has to wait until a shared_ptr owns the object, because start() calls
    // shared_from_this(), which would throw inside the constructor.
    if (startImmediately == StartImmediately::Yes)
        connection->start();
    return connection;
}

URLConnection::URLConnection(URLRequest request, std::weak_ptr<URLConnectionDelegate> delegate, TransferOptions options)
    : request_(std::move(request)), delegate_(std::move(delegate)), options_(std::move(options)),
      loop_(RunLoop::currentShared())
{
}

URLConnection::~URLConnection() = default;

void URLConnection::start()
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    if (state_ != State::Made)
        return;
    state_ = State::Loading;
    transfer_ = NetworkEngine::shared().start(request_, options_, std::make_shared<Observer>(shared_from_this(), loop_));
}

void URLConnection::cancel()
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    // Only a running load has a transfer to stop. Cancelling before start() also blocks a later
    // start(), while cancelling after the end leaves the state at Ended, so isCancelled() stays
    // false.
    if (state_ == State::Loading)
        NetworkEngine::shared().cancel(transfer_);
    if (state_ != State::Ended)
        state_ = State::Cancelled;
}

void URLConnection::deliverResponse(const HTTPURLResponse& response)
{
    if (state_ != State::Loading)
        return;
    if (auto delegate = delegate_.lock())
        delegate->connectionDidReceiveResponse(*this, response);
}

void URLConnection::deliverData(const Data& data)
{
    if (state_ != State::Loading)
        return;
    if (auto delegate = delegate_.lock())
        delegate->connectionDidReceiveData(*this, data);
}

void URLConnection::deliverBodyProgress(std::int64_t totalSent, std::int64_t totalExpected)
{
    if (state_ != State::Loading)
        return;
    // The engine reports running totals, and the delegate also wants the step since the last
    // report: totals of 1000 and then 2500 give steps of 1000 and 1500.
    std::int64_t written = totalSent - lastBodyBytesSent_;
    lastBodyBytesSent_ = totalSent;
    if (auto delegate = delegate_.lock())
        delegate->connectionDidSendBodyData(*this, written, totalSent, totalExpected);
}

void URLConnection::deliverCompletion(const std::optional<Error>& error)
{
    if (state_ != State::Loading)
        return;
    // Set before the delegate is called, so a cancel() from inside the final callback changes
    // nothing. It happens even when the delegate is gone.
    state_ = State::Ended;
    auto delegate = delegate_.lock();
    if (!delegate)
        return;
    if (error)
        delegate->connectionDidFailWithError(*this, *error);
    else
        delegate->connectionDidFinishLoading(*this);
}

} // namespace platform
