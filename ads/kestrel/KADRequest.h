#pragma once
// What one ad request says about the user: the object the mediation layer
// fills. Every request is made as a KADRequestPrivate (request(), copy()),
// which carries out the operations and builds the parameters; this class
// holds what a caller may set. Main thread only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"

namespace ads::kestrel {

class KADRequest {
public:
    enum Gender { GenderUnknown = 0, GenderMale = 1, GenderFemale = 2 };

    // A new, empty request (a KADRequestPrivate).
    static std::shared_ptr<KADRequest> request();
    // "kads-sdk-i-v4.1.0".
    static const std::string& sdkVersion();

    virtual ~KADRequest() = default;
    // A new private request with the same settings.
    virtual std::shared_ptr<KADRequest> copy() const = 0;

    const std::vector<std::string>& keywords() const { return keywords_; }
    // Whether a keyword array exists (set, or a keyword added).
    bool hasKeywords() const { return hasKeywords_; }
    // Set (even empty) keywords are sent as an array.
    void setKeywords(std::vector<std::string> keywords) {
        keywords_ = std::move(keywords);
        hasKeywords_ = true;
    }
    const std::optional<platform::Date>& birthday() const { return birthday_; }
    void setBirthday(std::optional<platform::Date> birthday) { birthday_ = birthday; }
    int gender() const { return gender_; }
    void setGender(int gender) { gender_ = gender; }
    // Outdated: testDevices says it better.
    bool isTesting() const { return testing_; }
    void setTesting(bool testing) { testing_ = testing; }
    const std::vector<std::string>& testDevices() const { return testDevices_; }
    void setTestDevices(std::vector<std::string> devices) { testDevices_ = std::move(devices); }
    const std::optional<platform::Dictionary>& additionalParameters() const { return additionalParameters_; }
    void setAdditionalParameters(std::optional<platform::Dictionary> p) { additionalParameters_ = std::move(p); }

    // The birthday on this day of the Gregorian calendar (UTC midnight).
    virtual void setBirthdayWithMonth(int month, int day, int year) = 0;
    // A location the request can state, or none (see KADLocation).
    virtual void setLocationWithLatitude(float latitude, float longitude, float accuracy) = 0;
    virtual void setLocationWithDescription(const std::string& description) = 0;
    // An empty keyword is not stored.
    virtual void addKeyword(const std::string& keyword) = 0;

protected:
    KADRequest() = default;
    KADRequest(const KADRequest&) = default;

    std::vector<std::string> testDevices_;
    bool testing_ = false;
    std::optional<platform::Dictionary> additionalParameters_;
    int gender_ = GenderUnknown;
    std::optional<platform::Date> birthday_;
    std::vector<std::string> keywords_;
    bool hasKeywords_ = false;  // "kw" is sent once an array exists, even empty
};

}  // namespace ads::kestrel
