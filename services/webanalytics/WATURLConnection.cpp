#include "services/webanalytics/WATURLConnection.h"

#include "services/webanalytics/WAT.h"

#include "platform/net/NetworkEngine.h"

std::shared_ptr<WATURLConnection> WATURLConnection::connectionWithRequest(platform::URLRequest request, Options options,
    CompletionHandler handler)
{
    auto connection = std::make_shared<WATURLConnection>(std::move(request), options, std::move(handler));
    WAT::performOnThread([connection] { connection->start(); }, false);
    return connection;
}

WATURLConnection::WATURLConnection(platform::URLRequest request, Options options, CompletionHandler handler)
    : request_(std::move(request)), options_(options), handler_(std::move(handler))
{
}

void WATURLConnection::start()
{
    if (!handler_)
        return; // cancelled before it started
    selfWhileLoading_ = shared_from_this();
    if (options_.dryRun) {
        response_ = platform::HTTPURLResponse("", 200, {});
        finish(std::nullopt);
        return;
    }
    platform::TransferOptions transfer = platform::NetworkEngine::defaultTransferOptions();
    if (!options_.followRedirects)
        transfer.maximumRedirects = 0;
    // A hit carries the client and device identifiers: it goes to the collector it was addressed to.
    transfer.followsRedirectsToOtherHosts = false;
    // The collector answers a hit with a status and at most a pixel.
    transfer.maximumBodySize = platform::kAcknowledgementMaximumBodySize;
    connection_ = platform::URLConnection::make(request_, weak_from_this(), platform::StartImmediately::No, transfer);
    connection_->start();
}

void WATURLConnection::cancel()
{
    WAT::performOnThread([self = shared_from_this()] {
        // A status line alone says nothing of whether the server took the hits: only its whole answer
        // does, so a stopped exchange is no answer, whatever its header said.
        self->response_.reset();
        self->data_.clear();
        if (self->connection_)
            self->connection_->cancel();
        self->finish(std::nullopt);
    }, false);
}

void WATURLConnection::finish(const std::optional<platform::Error>& error)
{
    connection_.reset();
    CompletionHandler handler = std::exchange(handler_, nullptr);
    std::shared_ptr<WATURLConnection> keep = std::move(selfWhileLoading_);
    if (handler)
        handler(response_, data_, error);
}

void WATURLConnection::connectionDidReceiveResponse(platform::URLConnection&, const platform::HTTPURLResponse& response)
{
    response_ = response;
    data_.clear();
}

void WATURLConnection::connectionDidReceiveData(platform::URLConnection&, const platform::Data& data)
{
    data_.insert(data_.end(), data.begin(), data.end());
}

void WATURLConnection::connectionDidFailWithError(platform::URLConnection&, const platform::Error& error) { finish(error); }

void WATURLConnection::connectionDidFinishLoading(platform::URLConnection&) { finish(std::nullopt); }
