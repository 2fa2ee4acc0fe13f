#pragma once
// ZEWeakForecastConnectionDelegate: stands in the forecast queue's observer list for a screen, held
// weakly. The queue keeps its observers until they remove themselves; registering the screen itself
// would keep every screen the queue follows alive for good, so the screen registers one of these
// and removes it when it goes.
//
// Thread: main.

#include "app/ZEForecastConnection.h"

#include <memory>

class ZEWeakForecastConnectionDelegate : public ZEForecastConnectionDelegate {
public:
    explicit ZEWeakForecastConnectionDelegate(std::weak_ptr<ZEForecastConnectionDelegate> target) : target_(std::move(target)) {}

    void forecastConnectionDidQueueForecastForPlace(ZEForecastConnection& connection, const std::shared_ptr<ZEForecastPlace>& place) override
    {
        if (auto target = target_.lock())
            target->forecastConnectionDidQueueForecastForPlace(connection, place);
    }
    void forecastConnectionDidStartLoadingForecastForPlace(ZEForecastConnection& connection,
                                                           const std::shared_ptr<ZEForecastPlace>& place) override
    {
        if (auto target = target_.lock())
            target->forecastConnectionDidStartLoadingForecastForPlace(connection, place);
    }
    void forecastConnectionDidFailLoadingForecastForPlace(ZEForecastConnection& connection, const std::shared_ptr<ZEForecastPlace>& place,
                                                          const std::optional<platform::Error>& error) override
    {
        if (auto target = target_.lock())
            target->forecastConnectionDidFailLoadingForecastForPlace(connection, place, error);
    }
    void forecastConnectionDidFinishLoadingForecastForPlace(ZEForecastConnection& connection,
                                                            const std::shared_ptr<ZEForecastPlace>& place) override
    {
        if (auto target = target_.lock())
            target->forecastConnectionDidFinishLoadingForecastForPlace(connection, place);
    }
    void forecastConnectionDidFinishLoadingQueue(ZEForecastConnection& connection) override
    {
        if (auto target = target_.lock())
            target->forecastConnectionDidFinishLoadingQueue(connection);
    }

private:
    std::weak_ptr<ZEForecastConnectionDelegate> target_;
};
