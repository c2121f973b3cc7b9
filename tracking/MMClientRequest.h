/*
 * Defines an upload record made of device and application strings, one optional nested record and
 * two event lists. The macros create the members and their accessors, and fields() ties each
 * member to a wire ID, which is how the base class template gets to know it. A new field therefore
 * needs both a macro line and a row in the table.
 */
#pragma once
// The partial ad-event upload. Field 5 (`v`) is declared, written and
// described before field 4 (`dev`); a reader takes both by ID. Field 14 is
// named "adEvents" on the wire description; its accessor is luminaAdEvents.
// The wire-record contract (writing, reading, description, full initializer
// `withValues`) is WireRecord.h's.

#include <optional>

#include "tracking/BroadcastData.h"
#include "tracking/LuminaAdEvent.h"
#include "tracking/Event.h"
#include "tracking/WireRecord.h"

namespace tracking {

// The base takes this class as its template argument and is instantiated while the class is still
// incomplete, so it can use fields() only inside its own function bodies. That spares the record
// any virtual call of its own.
class MMClientRequest : public WireRecord<MMClientRequest> {
public:
    static constexpr const char* kRecordName = "MMClientRequest";

    TNS_WIRE_FIELD(WireString, tok, Tok)
    TNS_WIRE_FIELD(WireString, deviceID, DeviceID)
    TNS_WIRE_FIELD(WireString, b, B)
    TNS_WIRE_FIELD(WireString, v, V)
    TNS_WIRE_FIELD(WireString, dev, Dev)
    TNS_WIRE_FIELD(WireString, sysv, Sysv)
    TNS_WIRE_FIELD(WireString, model, Model)
    TNS_WIRE_FIELD(WireString, appv, Appv)
    TNS_WIRE_FIELD(WireString, app, App)
    TNS_WIRE_FIELD(WireString, sys, Sys)
    TNS_WIRE_FIELD(std::optional<BroadcastData>, broadcastData, BroadcastData)
    TNS_WIRE_FIELD(WireString, ipAddress, IpAddress)
    TNS_WIRE_FIELD(WireString, requestTime, RequestTime)
    TNS_WIRE_FIELD(WireList<LuminaAdEvent>, luminaAdEvents, LuminaAdEvents)
    TNS_WIRE_FIELD(WireList<Event>, events, Events)

    static constexpr auto fields() {
        // TNSBinaryProtocol's readFieldBegin gets a type code and an ID from the bytes and clears
        // the name. Changing a quoted name thus leaves reading alone, while changing an ID breaks
        // the match with the peers. Keep IDs unique within this table.
        return std::make_tuple(Field(1, "tok", &MMClientRequest::tok_),
                               Field(2, "deviceID", &MMClientRequest::deviceID_),
                               Field(3, "b", &MMClientRequest::b_),
                               Field(5, "v", &MMClientRequest::v_),
                               Field(4, "dev", &MMClientRequest::dev_),
                               Field(6, "sysv", &MMClientRequest::sysv_),
                               Field(7, "model", &MMClientRequest::model_),
                               Field(8, "appv", &MMClientRequest::appv_),
                               Field(9, "app", &MMClientRequest::app_),
                               Field(10, "sys", &MMClientRequest::sys_),
                               Field(11, "broadcastData", &MMClientRequest::broadcastData_),
                               Field(12, "ipAddress", &MMClientRequest::ipAddress_),
                               Field(13, "requestTime", &MMClientRequest::requestTime_),
                               Field(14, "adEvents", &MMClientRequest::luminaAdEvents_),
                               Field(15, "events", &MMClientRequest::events_));
    }
};

}  // namespace tracking
