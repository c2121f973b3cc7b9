/*
 * Connects one stream engine to the platform's audio callbacks, which are plain static functions.
 * open() registers the engine in gActiveRadio, sets up the session and makes a parser that it
 * shares with the buffer manager. Whatever the parser finds then enters through Listener and
 * Packets, which either let StreamParse record it or pass it to the engine active at that moment.
 * The states and the active pointer are atomics and the station has its own mutex, because threads
 * other than the main one read them.
 */
#include "radio/CBaseRadio.h"

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Log.h"
#include "platform/media/AudioFileStream.h"
#include "platform/media/AudioSession.h"
#include "radio/CStation.h"
#include "radio/StationPlayerAppDelegate.h"
#include "radio/StreamParse.h"
#include "radio/bufferManager.h"

namespace radio {

using namespace platform::media;

namespace {

// Set on the main thread; read by the platform's callbacks on theirs.
std::atomic<CBaseRadio*> gActiveRadio{nullptr};
std::atomic<bool> gSessionInitialized{false};

}  // namespace

CBaseRadio::CBaseRadio() = default;

CBaseRadio::~CBaseRadio() {
    // The exchange clears the pointer only if it still names this engine. When engine B became
    // active before engine A is destroyed, A's destructor leaves B registered. A local copy is
    // needed because a failed exchange writes the current value into it.
    CBaseRadio* self = this;
    gActiveRadio.compare_exchange_strong(self, nullptr);
    if (parserID_) parserID_->close();
}

CBaseRadio* CBaseRadio::getActiveRadio() { return gActiveRadio.load(); }

void CBaseRadio::setActiveRadio(CBaseRadio* radio) {
    gActiveRadio.store(radio);
}

bool CBaseRadio::initializeSession() {
    CBaseRadio* active = getActiveRadio();
    if (!gSessionInitialized.load() && active) {
        // The engine passed here is only the client pointer. Interruption() ignores it and looks
        // up the active engine, so the registration keeps working after that engine has been
        // replaced.
        const OSStatus status = AudioSession::shared().initialize(&CBaseRadio::Interruption, active);
        if (status != kAudioNoError) {
            platform::Logf("ERROR: failed to initialize audio session.\rReason: %s",
                           active->errorDesc(status).c_str());
        }
        // The flag records that the attempt was made, not that it succeeded: after a logged
        // failure open() still goes on, and later calls do not try again.
        gSessionInitialized.store(true);
    }
    return gSessionInitialized.load();
}

std::string CBaseRadio::PlayStateDescription(int state) {
    switch (state) {
    case kStateNone: return "None";
    case kStateBuffering: return "Buffering";
    case kStateReady: return "Ready";
    case kStateOpen: return "Open";
    case kStatePlaying: return "Playing";
    case kStatePaused: return "Paused";
    case kStateClosed: return "Closed";
    default: return "Unknown";
    }
}

void CBaseRadio::ResetClassState() {
    gActiveRadio.store(nullptr);
    gSessionInitialized.store(false);
}

bool CBaseRadio::InitWithStation(std::shared_ptr<CStation> station) {
    setStation(std::move(station));
    setPlaybackWasInterrupted(false);
    // With state Closed, the first open() skips its close() call, as there is no parser to close
    // yet.
    setState(kStateClosed);
    playStyle_ = kPlayStyleNone;
    return true;
}

bool CBaseRadio::pause() {
    setState(kStatePaused);
    return true;
}

long long CBaseRadio::getCurrentStation() const {
    // The local shared pointer keeps the station alive while its id is read, even if setStation()
    // replaces it meanwhile.
    auto s = station();
    return s ? static_cast<long long>(s->stationID()) : -1;
}

int CBaseRadio::getDataRate() const { return bufferMgr_ ? bufferMgr_->dataRate() : -1; }

int CBaseRadio::getLastPacketSize() const { return bufferMgr_ ? bufferMgr_->iLastBufferSize() : -1; }

void CBaseRadio::beginDataRate() {
    if (bufferMgr_) bufferMgr_->beginDataRate();
}

void CBaseRadio::endDataRate() {
    if (bufferMgr_) bufferMgr_->endDataRate();
}

bool CBaseRadio::addPacket(const platform::Data& bytes) {
    return bufferMgr_ ? bufferMgr_->addPacket(bytes) : false;
}

bool CBaseRadio::open() {
    // This must come first: initializeSession() does nothing without an active engine, and the
    // parser's callbacks find their engine through the same pointer.
    setActiveRadio(this);
    if (!initializeSession()) return false;
    if (state() != kStateClosed) close();
    std::shared_ptr<AudioFileStream> parser;
    const OSStatus status = AudioFileStream::open(this, &CBaseRadio::Listener, &CBaseRadio::Packets,
                                                  kAudioFileMP3Type, &parser);
    if (status != kAudioNoError) {
        error(status, kFncOpen);
        return false;
    }
    parserID_ = parser;
    // An existing buffer manager is kept and only given the new parser, so holders of bufferMgr()
    // stay with the same object when the engine is reopened.
    if (bufferMgr_) bufferMgr_->setParser(parser);
    else bufferMgr_ = std::make_shared<bufferManager>(parser);
    setState(kStateOpen);
    return true;
}

bool CBaseRadio::close() {
    // pause() is virtual, so the subclass's version runs while the parser is still open.
    pause();
    // Without a parser the status is an error, so close() logs it and answers false, yet the
    // buffer manager is still cleared below.
    const OSStatus status = parserID_ ? parserID_->close() : kAudioParameterError;
    if (status != kAudioNoError) error(status, kFncClose);
    if (bufferMgr_) bufferMgr_->clear();
    return status == kAudioNoError;
}

std::string CBaseRadio::errorDesc(OSStatus status) {
    const platform::Error e(kOSStatusErrorDomain, status);
    const std::string description = e.localizedDescription();
    platform::Logf("Error: %s", description.c_str());
    return description;
}

void CBaseRadio::error(OSStatus status, int function) {
    // The order must match the kFnc constants: kFncClose is 2 and gives "close", while 3 or -1
    // gives "unknown".
    static const char* const kNames[] = {"initializeSession", "open", "close"};
    const char* name = function >= 0 && function < 3 ? kNames[function] : "unknown";
    const platform::Error e(kOSStatusErrorDomain, status);
    platform::Logf("Audio Error: %s for function %s", e.localizedDescription().c_str(), name);
}

std::shared_ptr<CStation> CBaseRadio::station() const {
    std::lock_guard lock(stationMutex_);
    return station_;
}

void CBaseRadio::setStation(std::shared_ptr<CStation> station) {
    std::lock_guard lock(stationMutex_);
    station_ = std::move(station);
}

void CBaseRadio::Listener(void*, AudioFileStream& parser, AudioFileStreamPropertyID propertyID, std::uint32_t*) {
    // A step on the parse thread records what it finds, for
    // the main loop to apply; anything else reaches the active engine now.
    if (StreamParse::RecordProperty(parser, propertyID)) return;
    // Only the data format property carries a value; for other properties the engine gets an empty
    // optional.
    std::optional<platform::media::AudioStreamFormat> format;
    if (propertyID == platform::media::kAudioFileStreamPropertyDataFormat) format = parser.dataFormat();
    if (CBaseRadio* active = getActiveRadio()) active->listener(propertyID, format);
}

void CBaseRadio::Packets(void*, std::uint32_t numberBytes, std::uint32_t numberPackets, const void* data,
                         const AudioPacketDescription* descriptions) {
    if (StreamParse::RecordPackets(numberBytes, numberPackets, data, descriptions)) return;
    if (CBaseRadio* active = getActiveRadio()) active->packets(numberBytes, numberPackets, data, descriptions);
}

void CBaseRadio::Interruption(void*, std::uint32_t interruptionState) {
    if (CBaseRadio* active = getActiveRadio()) active->interruption(interruptionState);
}

void CBaseRadio::HandleInterruption(std::uint32_t interruptionState) {
    if (interruptionState == kAudioSessionBeginInterruption) {
        // Saved before the application is told, so a state change made while it handles
        // InterruptionBegin does not alter what InterruptionEnd later receives.
        setStateOnInterruption(state());
        if (auto* hub = StationPlayerAppDelegate::Instance()) hub->InterruptionBegin();
    } else if (interruptionState == kAudioSessionEndInterruption) {
        if (auto* hub = StationPlayerAppDelegate::Instance()) hub->InterruptionEnd(stateOnInterruption());
    }
}

void CBaseRadio::StartOutput() {
    // The category is chosen before activation, so that the session becomes active already set for
    // media playback.
    AudioSession::shared().setCategory(AudioSessionCategory::MediaPlayback);
    AudioSession::shared().setActive(true);
    setPlaybackWasInterrupted(false);
}

}  // namespace radio
