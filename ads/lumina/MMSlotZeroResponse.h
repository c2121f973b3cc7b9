#pragma once
// The ad server's answer to the configuration ("slot zero") request: the ads
// the device should hold and the application's settings as property-list
// text. Read from the received bytes with tracking::Decode over the memory
// transport; reading never fails (a cut answer keeps what it had), so the
// caller checks appSettingsIsSet() before using the settings. Contract:
// tracking/WireRecord.h.
//
// Keyed archiving: every set field under its name, "adDownloads" as an array
// holding each download's own record bytes (the nested records have no
// archived form of their own), "appSettings" as a string (absent: null).
// Restoring sets exactly the fields the archive names with a value of their
// kind; anything else leaves its field unset.

#include "ads/lumina/MMAdDownload.h"
#include "platform/foundation/Value.h"
#include "tracking/TNSBinaryProtocol.h"
#include "tracking/WireRecord.h"

namespace lumina {

class MMSlotZeroResponse : public tracking::WireRecord<MMSlotZeroResponse> {
public:
    static constexpr const char* kRecordName = "MMSlotZeroResponse";

    TNS_WIRE_FIELD(tracking::WireList<MMAdDownload>, adDownloads, AdDownloads)
    TNS_WIRE_FIELD(tracking::WireString, appSettings, AppSettings)

    static constexpr auto fields() {
        using tracking::Field;
        return std::make_tuple(Field(1, "adDownloads", &MMSlotZeroResponse::adDownloads_),
                               Field(2, "appSettings", &MMSlotZeroResponse::appSettings_));
    }

    platform::Dictionary encodeWithCoder() const {
        platform::Dictionary archive;
        if (adDownloadsIsSet()) {
            platform::Array downloads;
            for (const auto& d : adDownloads().value_or(std::vector<MMAdDownload>{})) {
                downloads.push_back(platform::Value(tracking::Encode(d)));
            }
            archive["adDownloads"] = adDownloads() ? platform::Value(std::move(downloads)) : platform::Value();
        }
        if (appSettingsIsSet()) {
            archive["appSettings"] = appSettings() ? platform::Value(*appSettings()) : platform::Value();
        }
        return archive;
    }

    static MMSlotZeroResponse initWithCoder(const platform::Dictionary& archive) {
        MMSlotZeroResponse record;
        if (const auto it = archive.find("adDownloads"); it != archive.end()) {
            if (it->second.isNull()) {
                record.setAdDownloads(std::nullopt);
            } else if (const platform::Array* items = it->second.array()) {
                std::vector<MMAdDownload> downloads;
                bool whole = true;
                for (const auto& item : *items) {
                    const platform::Data* bytes = item.data();
                    if (!bytes) {
                        whole = false;
                        break;
                    }
                    downloads.push_back(tracking::Decode<MMAdDownload>(*bytes));
                }
                if (whole) record.setAdDownloads(std::move(downloads));
            }
        }
        if (const auto it = archive.find("appSettings"); it != archive.end()) {
            if (it->second.isNull()) {
                record.setAppSettings(std::nullopt);
            } else if (it->second.isString()) {
                record.setAppSettings(it->second.asString());
            }
        }
        return record;
    }
};

}  // namespace lumina
