/*
 * Describes one record twice over: the macro lines declare its members, and fields() ties each of
 * them to a number and a name. The record passes itself to its base as a template argument, which
 * lets the base reach fields() at compile time without virtual calls. It only holds values; acting
 * on flags such as `shutdown` is left to whoever reads them.
 */
#pragma once
// The tracking server's answer to an upload: acknowledged event ids and what
// the client is to do next. Read, never sent; its four lists hold strings.
// The wire-record contract (writing, reading, description, full initializer
// `withValues`) is WireRecord.h's.

#include "tracking/WireRecord.h"

namespace tracking {

class ECActionResponse : public WireRecord<ECActionResponse> {
public:
    static constexpr const char* kRecordName = "ECActionResponse";

    // Each line gives the type, the plain name and the capitalised name. fields() takes the
    // address of the member with a trailing underscore, so a new field needs a line here and an
    // entry there.
    TNS_WIRE_FIELD(WireList<std::string>, receivedEvents, ReceivedEvents)
    TNS_WIRE_FIELD(WireList<std::string>, receivedAdEvents, ReceivedAdEvents)
    TNS_WIRE_FIELD(std::int32_t, minBroadcastInterval, MinBroadcastInterval)
    TNS_WIRE_FIELD(WireString, broadcastURL, BroadcastURL)
    TNS_WIRE_FIELD(WireString, clientToken, ClientToken)
    TNS_WIRE_FIELD(WireString, appTok, AppTok)
    TNS_WIRE_FIELD(WireString, devTok, DevTok)
    TNS_WIRE_FIELD(WireString, debugMessage, DebugMessage)
    TNS_WIRE_FIELD(WireString, userMessage, UserMessage)
    TNS_WIRE_FIELD(WireString, userMessageURL, UserMessageURL)
    TNS_WIRE_FIELD(bool, shutdown, Shutdown)
    TNS_WIRE_FIELD(bool, kill, Kill)
    TNS_WIRE_FIELD(bool, dcEnabled, DcEnabled)
    TNS_WIRE_FIELD(WireList<std::string>, receivedRuns, ReceivedRuns)
    TNS_WIRE_FIELD(WireList<std::string>, adInstructions, AdInstructions)

    static constexpr auto fields() {
        // The numbers have to agree with the sender's. Swapping 11 and 12 would still compile,
        // since both members are bool, but a `shutdown` answer would then be read as `kill`. Give
        // a new field an unused number rather than shifting the existing ones.
        return std::make_tuple(Field(1, "receivedEvents", &ECActionResponse::receivedEvents_),
                               Field(2, "receivedAdEvents", &ECActionResponse::receivedAdEvents_),
                               Field(3, "minBroadcastInterval", &ECActionResponse::minBroadcastInterval_),
                               Field(4, "broadcastURL", &ECActionResponse::broadcastURL_),
                               Field(5, "clientToken", &ECActionResponse::clientToken_),
                               Field(6, "appTok", &ECActionResponse::appTok_),
                               Field(7, "devTok", &ECActionResponse::devTok_),
                               Field(8, "debugMessage", &ECActionResponse::debugMessage_),
                               Field(9, "userMessage", &ECActionResponse::userMessage_),
                               Field(10, "userMessageURL", &ECActionResponse::userMessageURL_),
                               Field(11, "shutdown", &ECActionResponse::shutdown_),
                               Field(12, "kill", &ECActionResponse::kill_),
                               Field(13, "dcEnabled", &ECActionResponse::dcEnabled_),
                               Field(14, "receivedRuns", &ECActionResponse::receivedRuns_),
                               Field(15, "adInstructions", &ECActionResponse::adInstructions_));
    }
};

}  // namespace tracking
