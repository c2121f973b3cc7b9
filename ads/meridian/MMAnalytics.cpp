/*
 * Runs one bounded fetch at a time with itself as the delegate. connect cancels and replaces a
 * running connection, and the callbacks compare addresses, so a late report from a replaced one
 * changes nothing. The bytes of a finished load stay until the next connect.
 */
#include "ads/meridian/MMAnalytics.h"

#include "ads/meridian/MMBoundedConnection.h"

namespace ads::meridian {

MMAnalytics& MMAnalytics::shared() {
    // connect calls shared_from_this, which throws unless a shared_ptr owns the object.
    static std::shared_ptr<MMAnalytics> instance(new MMAnalytics());
    return *instance;
}

void MMAnalytics::connect(const platform::net::URLRequest& request) {
    if (auto running = std::exchange(connection_, nullptr)) running->cancel();
    data_ = platform::Data();
    connection_ = MMConnectBounded(request, shared_from_this(), kMMPixelBounds);
}

void MMAnalytics::didReceiveData(platform::net::URLConnection& connection, const platform::Data& data) {
    if (&connection == connection_.get()) data_.append(data);
}

void MMAnalytics::didFinishLoading(platform::net::URLConnection& connection) {
    if (&connection == connection_.get()) connection_.reset();
}

void MMAnalytics::didFailWithError(platform::net::URLConnection& connection, const platform::Error&) {
    if (&connection != connection_.get()) return;
    connection_.reset();
    data_ = platform::Data();
}

}  // namespace ads::meridian
