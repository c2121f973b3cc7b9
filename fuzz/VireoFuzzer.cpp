// The Vireo client's two untrusted inputs: its store file (read from disk,
// enciphered or plain) and the ad server's playlist answer. The first byte
// picks which one the rest is. A store is a dictionary or nothing, and one
// that was read is written and read back whole; then it is loaded as the
// engine loads it (the calendar reset of its counters against its "saved"
// stamp, the run-only keys dropped), its counters are counted up and down,
// and the answers that targeting reads from it (age, year and month of
// birth, days to the birthday, caps, channel settings) are asked, so stamps,
// counters and dates out of range are reached. An answer is refused or holds
// only dictionary ad records with a type.

#include "ads/vireo/AES256.h"
#include "ads/vireo/AnalyticsNVIRAds.h"
#include "ads/vireo/PropertyHandler.h"
#include "fuzz/FuzzInput.h"
#include "platform/foundation/FileManager.h"

namespace {

// The store as the engine uses it, from a file of these bytes in the
// harness's own caches folder.
void Load(const platform::Data& file, const platform::Value& store) {
    using vireo::AnalyticsNVIRAds;
    using vireo::PropertyHandler;
    const std::string directory = platform::Paths::caches();
    if (directory.empty() || !platform::FileManager::defaultManager().writeAtomically(
                                 platform::Paths::join(directory, vireo::kVireoStoreFileName), file))
        return;
    PropertyHandler::initProps(directory);
    int counted = 0;
    for (const auto& [key, value] : *store.dictionary()) {
        if (++counted > 8) break;
        PropertyHandler::incrementPropsCounter(key);
        PropertyHandler::decrementPropsCounter(key);
        PropertyHandler::decrementPropsCounter(key);
    }
    for (const char* name : {"age", "yob", "mob", "dtb"}) (void)AnalyticsNVIRAds::getSpecialFields(name);
    (void)AnalyticsNVIRAds::checkAge();
    for (const char* type : {"preapp", "inapp", "inappforms", "banner"}) (void)AnalyticsNVIRAds::counterCheckForType(type);
    (void)AnalyticsNVIRAds::forcePreAppAfter();
    (void)AnalyticsNVIRAds::returnPreAppTimeOut();
    (void)AnalyticsNVIRAds::returnAdBufferKillTimer();
    (void)AnalyticsNVIRAds::returnSkipAdDuration();
    PropertyHandler::resetPropsCounters();
    if (!PropertyHandler::returnPropList().isDictionary()) fuzz::violated("the loaded store is not a dictionary");
    PropertyHandler::cleanup();
}

void Store(const platform::Data& bytes) {
    using vireo::PropertyHandler;
    auto check = [](const platform::Data& file) {
        const auto store = PropertyHandler::readStoreBytes(file);
        if (!store) return;
        if (!store->isDictionary()) fuzz::violated("a store that is not a dictionary was accepted");
        const auto again = PropertyHandler::storeBytes(*store);
        if (!again) return;  // a value with no binary form (never from a file read whole)
        const auto back = PropertyHandler::readStoreBytes(*again);
        if (!back || back->size() != store->size()) fuzz::violated("a store changed on a round trip");
    };
    check(bytes);
    if (const auto store = PropertyHandler::readStoreBytes(bytes)) Load(bytes, *store);
    // The same bytes behind the cipher, so the parser is reached past it.
    platform::Data enciphered = bytes;
    if (vireo::AES256::encryptWithKey(enciphered, vireo::kVireoStoreKey)) check(enciphered);
}

void Answer(const platform::Data& bytes) {
    const auto answer = vireo::PlaylistAnswer::parse(bytes);
    if (!answer) return;
    if (!answer->ads.isArray()) fuzz::violated("an answer without an ads array");
    for (const auto& ad : *answer->ads.array())
        if (!ad.isDictionary() || !ad["at"].isString()) fuzz::violated("an ad record of the wrong shape was kept");
    if (answer->chsettings && !answer->chsettings->isDictionary()) fuzz::violated("channel settings not a dictionary");
    if (answer->queries && !answer->queries->isArray()) fuzz::violated("queries not an array");
    (void)answer->playlist();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto rest = fuzz::bytes(data + 1, size - 1);
    if (data[0] % 2 == 0) {
        Store(rest);
    } else {
        Answer(rest);
    }
    return 0;
}
