/*
 * Feeds one chunk of bytes to a stream parser and gathers what its callbacks report into a list. A
 * thread-local pointer links the two sides: Run() aims it at its own step, the callbacks inside
 * parseBytes append through the Record functions, and Run() puts the old pointer back before it
 * returns the list.
 */
#include "radio/StreamParse.h"

#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/SerialThread.h"
#include "platform/media/AudioFileStream.h"

namespace radio {

namespace {

// What the step running on this thread has found so far (none outside a step).
thread_local std::vector<StreamParse::Found>* tRecording = nullptr;

}  // namespace

platform::SerialThread& StreamParse::Thread() {
    // Allocated once and not deleted, so no static destructor ends the thread at exit while steps
    // may still be queued.
    static auto* thread = new platform::SerialThread("AudioParse");
    return *thread;
}

void StreamParse::Wait() { Thread().drain(); }

StreamParse::Step StreamParse::Run(platform::media::AudioFileStream& parser, const void* bytes, std::uint32_t count,
                                   std::uint32_t flags) {
    platform::AssertOffMainLoop("parsing an audio stream");
    Step step;
    // Kept so that a Run() nested inside a callback hands recording back to the outer step.
    auto* outer = tRecording;
    tRecording = &step.found;
    step.status = parser.parseBytes(count, bytes, flags);
    tRecording = outer;
    return step;
}

bool StreamParse::RecordProperty(platform::media::AudioFileStream& parser,
                                 platform::media::AudioFileStreamPropertyID propertyID) {
    if (!tRecording) return false;
    Found found;
    found.kind = Found::Kind::Property;
    found.propertyID = propertyID;
    // Read now, on the parse thread, so the main loop needs only this copy and not the parser,
    // which may have moved on by then.
    if (propertyID == platform::media::kAudioFileStreamPropertyDataFormat) found.format = parser.dataFormat();
    tRecording->push_back(std::move(found));
    return true;
}

bool StreamParse::RecordPackets(std::uint32_t numberBytes, std::uint32_t numberPackets, const void* data,
                                const platform::media::AudioPacketDescription* descriptions) {
    if (!tRecording) return false;
    Found found;
    found.kind = Found::Kind::Packets;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // Copied because the finding is applied after the callback has returned; with null data the
    // bytes stay empty but the packet count is still kept.
    if (bytes) found.bytes.assign(bytes, bytes + numberBytes);
    found.packets = numberPackets;
    if (descriptions) found.descriptions.assign(descriptions, descriptions + numberPackets);
    tRecording->push_back(std::move(found));
    return true;
}

}  // namespace radio
