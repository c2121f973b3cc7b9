// The page side of the bridge, "mmbridge.js": the text the HTML ad
// controller writes beside each ad's page. It defines `Device` (also
// `MMBridge`): calls to the native side are navigations to "mmbridge:"
// URLs, and native replies call the `set` of a member or `init`.
//
// It keeps to plain ES5 and to what a page's small browser world offers:
// document.location, timers, escape, console and alert; nothing else.

#include "ads/lumina/LuminaJSBridge.h"

namespace lumina {

// The result is a string literal with static storage, so the pointer stays valid for the whole run
// and nobody frees it. Native statements reach the page by name, so renaming `Device` or a member
// means changing them too. Until `Device.init` sets `available`, a member's `set` drops the reply,
// except Orientation's, made with `withoutAvailability` true. `init` may run again: it saves the
// page's unload handler only while its own isn't installed, since saving its own would make
// unloading call itself without end, and it clears `initCallback` before calling it, so that
// callback runs once.
const char* LuminaJSBridge::builtInCoreJS() {
    // The raw literal keeps quotes and backslashes as typed and ends at the first closing
    // parenthesis followed by JS and a double quote, so the script must not hold that sequence.
    // Tracking calls made within 100 ms share one navigation. Key and value are escaped, then the
    // whole entry again, so an entry's own "?", "=" and "&" can't split the batch:
    // startTimerForKey with key "a b" queues "startTimerForKey?key=a%20b" and is sent as
    // "startTimerForKey%3Fkey%3Da%2520b". A reader must therefore unescape in two steps, splitting
    // the batch on "&" first. Unloading sends what still waits for the timer.
    return R"JS(/* mmbridge.js: the ad page's bridge to the ad runtime. */
var gMMBridge_QueuedTrackingEvents = null;
var gMMBridge_sendTrackingEventsTimer = null;
var gMMBridge_SavedUnloadHandler = null;
var gSendTimestamps = false;
var DEBUG = true;

if (typeof window.console === 'undefined' || !DEBUG) {
    window.console = { log: function () {}, error: function () {} };
}
if (typeof window.$ === 'undefined') {
    window.$ = function (id) { return document.getElementById(id); };
}

function call_MMBridgeFunc(text) {
    document.location = 'mmbridge:' + text;
}

// The time stamp joins the query; without one it starts it, so that the
// command keeps its name.
function gMMBridge_timestamp(query) {
    if (!gSendTimestamps) return '';
    return (query === '' ? '?' : '&') + '_MM_Timestamp=' + Math.floor(new Date().getTime() / 1000);
}

function queueTrackingEvent(type, key, value) {
    if (!type) return;
    var hasKey = key !== undefined && key !== null && key !== '';
    var hasValue = value !== undefined && value !== null && value !== '' && value !== 0 &&
        !(typeof value === 'number' && isNaN(value));
    var entry = escape(type);
    if (hasKey || hasValue) entry += '?';
    if (hasKey) entry += 'key=' + escape(key);
    if (hasValue) entry += (hasKey ? '&' : '') + 'val=' + escape(value);
    if (gMMBridge_QueuedTrackingEvents === null) gMMBridge_QueuedTrackingEvents = [];
    gMMBridge_QueuedTrackingEvents.push(entry);
    if (gMMBridge_sendTrackingEventsTimer === null) {
        gMMBridge_sendTrackingEventsTimer = setTimeout(sendQueuedTrackingEvents, 100);
    }
}

function sendQueuedTrackingEvents() {
    var queue = gMMBridge_QueuedTrackingEvents || [];
    var parts = [];
    for (var i = 0; i < queue.length; i++) parts.push(escape(queue[i]));
    var result = parts.join('&');
    gMMBridge_QueuedTrackingEvents = null;
    if (gMMBridge_sendTrackingEventsTimer !== null) clearTimeout(gMMBridge_sendTrackingEventsTimer);
    gMMBridge_sendTrackingEventsTimer = null;
    if (result !== '') call_MMBridgeFunc('batchedEvents?' + result);
}

function gMMBridge_UnloadHandler() {
    if (typeof gMMBridge_SavedUnloadHandler === 'function') gMMBridge_SavedUnloadHandler();
    if (gMMBridge_sendTrackingEventsTimer !== null) {
        clearTimeout(gMMBridge_sendTrackingEventsTimer);
        gMMBridge_sendTrackingEventsTimer = null;
        sendQueuedTrackingEvents();
    }
    return true;
}

function gMMBridge_unsupported() {
    alert('MMBridge/PhoneGap is not supported!');
}

// A member whose native reply calls its stored callback.
function gMMBridge_member(getCommand, withoutAvailability) {
    var member = {
        callback: null,
        init: function (func) { member.callback = func; },
        set: function () {
            if (member.callback && (withoutAvailability || Device.available)) {
                member.callback.apply(null, arguments);
            }
        }
    };
    if (getCommand) {
        member.get = function () {
            try { call_MMBridgeFunc(getCommand); } catch (e) { gMMBridge_unsupported(); }
        };
    }
    return member;
}

// A member whose init also asks the native side at once.
function gMMBridge_notifyingMember(command, withoutAvailability) {
    var member = gMMBridge_member(command, withoutAvailability);
    member.angle = 0;
    member.init = function (func) {
        member.callback = func;
        try { call_MMBridgeFunc(command); } catch (e) { gMMBridge_unsupported(); }
    };
    return member;
}

var Device = {
    available: false,
    bridgeVersion: '',
    model: '',
    version: '',
    uuid: '',
    initCallback: null,

    init: function (bridgeVersion, model, version, uuid) {
        if (window.onunload !== gMMBridge_UnloadHandler) {
            gMMBridge_SavedUnloadHandler = window.onunload;
            window.onunload = gMMBridge_UnloadHandler;
        }
        Device.bridgeVersion = bridgeVersion;
        Device.model = model;
        Device.version = version;
        Device.uuid = uuid;
        Device.available = true;
        var callback = Device.initCallback;
        Device.initCallback = null;
        if (typeof callback === 'function') callback();
    },

    DeviceID: gMMBridge_member('getDeviceID'),
    SDKVersion: gMMBridge_member('getSDKVersion'),
    BatteryLevel: gMMBridge_member('getBatteryLevel'),
    AdRequest: gMMBridge_member('getAdRequest'),
    AdData: {
        onExpandStart: gMMBridge_member(null),
        onExpandComplete: gMMBridge_member(null),
        onCollapseStart: gMMBridge_member(null),
        onCollapseComplete: gMMBridge_member(null),
        adID: gMMBridge_member('getAdID')
    },
    Location: gMMBridge_member('getloc'),
    Orientation: gMMBridge_notifyingMember('initOrientation', true),
    AdShutDown: gMMBridge_notifyingMember('initAdShutDown', false),
    AdStartUp: gMMBridge_notifyingMember('initAdStartUp', false),

    Acceleration: {
        accelX: 0, accelY: 0, accelZ: 0,
        rollingX: 0, rollingY: 0, rollingZ: 0,
        updateFreq: 1 / 40,
        shakeThreshold: 2.0,
        filteringFactor: 0.1,
        callback: null,
        shakeCallback: null,
        _callback: function (x, y, z, rx, ry, rz) {
            var a = Device.Acceleration;
            a.accelX = x; a.accelY = y; a.accelZ = z;
            a.rollingX = rx; a.rollingY = ry; a.rollingZ = rz;
            if (a.callback && Device.available) a.callback(x, y, z, rx, ry, rz);
        },
        observe: function (bStart, optFreq) {
            try {
                var a = Device.Acceleration;
                if (typeof bStart !== 'boolean') bStart = true;
                if (optFreq !== undefined && optFreq !== null && !isNaN(parseFloat(optFreq))) {
                    a.updateFreq = parseFloat(optFreq) === 0 ? 1 / 40 : parseFloat(optFreq);
                }
                call_MMBridgeFunc('getaccel?start=' + escape(bStart) + '&freq=' + escape(a.updateFreq) +
                    '&filteringFactor=' + escape(a.filteringFactor) + '&shakeThreshold=' + escape(a.shakeThreshold));
            } catch (e) { gMMBridge_unsupported(); }
        }
    },

    launchYoutube: function (url) {
        if (!Device.available) return;
        call_MMBridgeFunc('launchYoutube?url=' + escape(url));
    },

    log: function (message) {
        if (!Device.available) return;
        try {
            call_MMBridgeFunc('log?message=' + escape(message));
        } catch (e) {
            console.error("Error logging message '" + message + "' - " + e);
        }
    },

    exec: function (command) {
        if (!Device.available) return;
        try {
            call_MMBridgeFunc(command);
        } catch (e) {
            console.error("Command '" + command + "' has not been executed, because of exception: " + e);
            alert("Error executing command '" + command + "'.");
        }
    },

    vibrate: function () { Device.exec('vibrate'); },

    sendTimestamps: function () { gSendTimestamps = true; },

    observeAccel: function (bStart, freq) { Device.Acceleration.observe(bStart, freq); },

    playsound: function (name) {
        try {
            if (!Device.available) {
                setTimeout(function () { Device.playsound(name); }, 500);
                return;
            }
            call_MMBridgeFunc('playsound?file=' + escape(name));
        } catch (e) { gMMBridge_unsupported(); }
    },

    sendData: function (dataobj, optDuration) {
        try {
            var query = '';
            for (var name in dataobj) {
                if (typeof name !== 'string') continue;
                var value = dataobj[name];
                if (typeof value === 'function') continue;
                query += (query === '' ? '?' : '&') + escape(name) + '=' +
                    (value === undefined || value === null || value === '' ? '' : escape(value));
            }
            if (typeof optDuration === 'number') query += (query === '' ? '?' : '&') + 'MMUserDuration=' + escape(optDuration);
            call_MMBridgeFunc('sendData' + query + gMMBridge_timestamp(query));
        } catch (e) { gMMBridge_unsupported(); }
    },

    dismissAd: function () {
        try {
            if (gMMBridge_QueuedTrackingEvents !== null) sendQueuedTrackingEvents();
            call_MMBridgeFunc('dismissAd');
        } catch (e) { gMMBridge_unsupported(); }
    },
    dismissBrowser: function () {
        try { call_MMBridgeFunc('dismissBrowser'); } catch (e) { gMMBridge_unsupported(); }
    },
    audioPlayBackDidStart: function () {
        try { call_MMBridgeFunc('audioPlayBackDidStart'); } catch (e) { gMMBridge_unsupported(); }
    },
    audioPlayBackDidFinish: function () {
        try { call_MMBridgeFunc('audioPlayBackDidFinish'); } catch (e) { gMMBridge_unsupported(); }
    },
    expandAd: function () {
        try { call_MMBridgeFunc('expandAd'); } catch (e) { gMMBridge_unsupported(); }
    },
    forceExpand: function () {
        try { call_MMBridgeFunc('forceExpand'); } catch (e) { gMMBridge_unsupported(); }
    },
    screenCapture: function (filename) {
        try { call_MMBridgeFunc('screenCapture?filename=' + escape(filename)); } catch (e) { gMMBridge_unsupported(); }
    },
    launchApp: function (appURL, alternateID) {
        try {
            call_MMBridgeFunc('launchApp?appURL=' + escape(appURL) + '&alternateID=' + escape(alternateID));
        } catch (e) { gMMBridge_unsupported(); }
    },
    passThruClickEvent: function (x, y) {
        try { call_MMBridgeFunc('passThruClickEvent?x=' + escape(x) + '&y=' + escape(y)); } catch (e) { gMMBridge_unsupported(); }
    },
    playVideo: function (videoURL, videoKey) {
        try {
            var text = 'playVideo?videoURL=' + escape(videoURL);
            if (videoKey !== undefined && videoKey !== null && videoKey !== '') text += '&videoKey=' + escape(videoKey);
            call_MMBridgeFunc(text);
        } catch (e) { gMMBridge_unsupported(); }
    },

    trackingEvent: {
        setString: function (key, value) { queueTrackingEvent('setTrackingEventString', key, value); },
        setDurationForKey: function (key, duration) {
            queueTrackingEvent('setDurationForKey', key, parseFloat(duration));
        },
        startTimerForKey: function (key) { queueTrackingEvent('startTimerForKey', key); },
        endTimerForKey: function (key) { queueTrackingEvent('endTimerForKey', key); },
        incrementKey: function (key, optDurationMs) { queueTrackingEvent('incrementKey', escape(key)); },
        setNumber: function (key, number) {
            queueTrackingEvent('setTrackingEventNumber', escape(key), parseFloat(number));
        },
        setValue: function (key, value) {
            if (typeof value === 'string') queueTrackingEvent('setTrackingEventString', escape(key), value);
            else if (typeof value === 'number') Device.trackingEvent.setNumber(key, value);
        },
        setValues: function (object) {
            for (var name in object) {
                if (typeof name !== 'string') continue;
                var value = object[name];
                if (value === undefined || value === null || value === '') continue;
                if (typeof value === 'string') queueTrackingEvent('setTrackingEventString', name, value);
                else if (typeof value === 'number') queueTrackingEvent('setTrackingEventNumber', name, value);
            }
        }
    }
};
var MMBridge = Device;
)JS";
}

}  // namespace lumina
