#include "ads/lumina/LuminaJSBridge.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "ads/lumina/LuminaAdPage.h"
#include "ads/lumina/LuminaAdView.h"
#include "ads/lumina/LuminaAdViewController.h"
#include "ads/lumina/LuminaCachePath.h"
#include "ads/lumina/LuminaOutsideOpen.h"
#include "ads/lumina/MMCachedAd.h"
#include "ads/lumina/LuminaTracker.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/AudioSession.h"
#include "platform/media/SystemSound.h"
#include "platform/net/URL.h"
#include "platform/net/URLRequest.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/web/WebView.h"
#include "tracking/LuminaAnalyticsManager.h"
#include "tracking/LuminaEvent.h"
#include "tracking/LuminaTrackedEvent.h"

namespace lumina {

using platform::web::WebView;
using platform::web::WebViewNavigationType;
using tracking::LuminaAnalyticsManager;

namespace {

std::shared_ptr<LuminaJSBridge>& SharedBridge() {
    static std::shared_ptr<LuminaJSBridge> bridge;
    return bridge;
}

// Trimmed and percent-unescaped as UTF-8; text that does not unescape to
// UTF-8 stays as it came (trimmed).
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void AppendUTF8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// A value as the page's script escaped it. Percent-escaped UTF-8 (what
// encodeURIComponent writes) decodes as such; otherwise the text is read as
// the script's escape() writes it: "%XX" one Latin-1 character, "%uXXXX" one
// UTF-16 unit (a pair of them one character, a lone one U+FFFD), anything
// else itself. So any text the page sends arrives as it was.
std::string Unescaped(std::string_view text) {
    const std::string trimmed = platform::Trim(text);
    const bool wide = trimmed.find("%u") != std::string::npos || trimmed.find("%U") != std::string::npos;
    if (!wide) {
        std::string unescaped = platform::PercentUnescape(trimmed);
        if (platform::IsValidUTF8(unescaped)) return unescaped;
    }
    std::string out;
    std::optional<std::uint32_t> high;  // a leading surrogate waiting for its pair
    auto put = [&](std::uint32_t cp) {
        if (high) {
            if (cp >= 0xDC00 && cp <= 0xDFFF) {
                AppendUTF8(out, 0x10000 + ((*high - 0xD800) << 10) + (cp - 0xDC00));
                high.reset();
                return;
            }
            AppendUTF8(out, 0xFFFD);
            high.reset();
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            high = cp;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            AppendUTF8(out, 0xFFFD);
        } else {
            AppendUTF8(out, cp);
        }
    };
    std::size_t i = 0;
    while (i < trimmed.size()) {
        const char c = trimmed[i];
        if (c == '%' && i + 5 < trimmed.size() && (trimmed[i + 1] == 'u' || trimmed[i + 1] == 'U')) {
            int d[4] = {HexValue(trimmed[i + 2]), HexValue(trimmed[i + 3]), HexValue(trimmed[i + 4]),
                        HexValue(trimmed[i + 5])};
            if (d[0] >= 0 && d[1] >= 0 && d[2] >= 0 && d[3] >= 0) {
                put(std::uint32_t(d[0] << 12 | d[1] << 8 | d[2] << 4 | d[3]));
                i += 6;
                continue;
            }
        }
        if (c == '%' && i + 2 < trimmed.size() && HexValue(trimmed[i + 1]) >= 0 && HexValue(trimmed[i + 2]) >= 0) {
            put(std::uint32_t(HexValue(trimmed[i + 1]) << 4 | HexValue(trimmed[i + 2])));
            i += 3;
            continue;
        }
        const auto u = static_cast<unsigned char>(c);
        // A character the page did not escape: as its UTF-8 reads, else Latin-1.
        std::size_t length = u < 0x80 ? 1 : (u >> 5) == 6 ? 2 : (u >> 4) == 14 ? 3 : (u >> 3) == 30 ? 4 : 0;
        if (length > 1 && i + length <= trimmed.size() &&
            platform::IsValidUTF8(std::string_view(trimmed).substr(i, length))) {
            if (high) {
                AppendUTF8(out, 0xFFFD);
                high.reset();
            }
            out.append(trimmed, i, length);
            i += length;
            continue;
        }
        put(u);
        ++i;
    }
    if (high) AppendUTF8(out, 0xFFFD);
    return out;
}

bool ContainsIgnoringCase(std::string_view text, std::string_view what) {
    return platform::ToLower(text).find(platform::ToLower(what)) != std::string::npos;
}

// The web view's own delegate, when it answers the bridge.
MMJSBridgeWebViewDelegate* PageDelegate(WebView& webView) {
    return dynamic_cast<MMJSBridgeWebViewDelegate*>(webView.delegate().lock().get());
}

std::string Quoted(std::string_view text) { return "'" + LuminaJSStringLiteral(text) + "'"; }

// No longer path names a file: a clicked local page's path over it is refused
// as it comes.
constexpr std::size_t kMaximumLocalPagePath = 4096;

// `path` with its links and ".." resolved, when that lies inside `folder`
// (itself resolved); nothing otherwise. It asks the disk (a look-up per
// component of a path the page made up): on a worker.
std::optional<std::string> FileInsideFolder(const std::string& path, const std::string& folder) {
    platform::AssertOffMainLoop("resolving a page's path on the disk");
    if (path.empty() || folder.empty()) return std::nullopt;
    std::error_code error;
    const auto file = std::filesystem::weakly_canonical(path, error);
    if (error) return std::nullopt;
    const auto root = std::filesystem::weakly_canonical(folder, error);
    if (error) return std::nullopt;
    const auto relative = file.lexically_relative(root);
    if (relative.empty() || *relative.begin() == ".." || relative.is_absolute() || relative == ".") return std::nullopt;
    return file.string();
}

// "Count K": the request string, then the key's counter in the ad's event.
void Count(MMJSBridgeWebViewDelegate* page, const std::string& url, const std::string& key) {
    if (!page) return;
    page->setTHEStrRequest(url);
    if (auto event = page->event()) event->incrementNumberForKey(key);
}

void Increment(MMJSBridgeWebViewDelegate* page, const std::string& key) {
    if (!page) return;
    if (auto event = page->event()) event->incrementNumberForKey(key);
}

// Videos and screen captures go to the page's own controller when it says
// whether it is modal, else to the controller of the ad it expanded.
LuminaAdViewController* MediaTarget(MMJSBridgeWebViewDelegate* page) { return page ? page->adVC() : nullptr; }

}  // namespace

// ------------------------------------------------------------------ helpers

std::optional<std::string> LuminaJSBridgeArguments::find(std::string_view key) const {
    for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
        if (it->first == key) return it->second;
    }
    return std::nullopt;
}

platform::Dictionary LuminaJSBridgeArguments::dictionary() const {
    platform::Dictionary out;
    for (const auto& [key, value] : items_) out[key] = platform::Value(value);
    return out;
}

std::optional<std::string> LuminaLinkMethod(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || url.substr(0, colon) != "lumina") return std::nullopt;
    std::string_view rest = url.substr(colon + 1);
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
    } else if (rest.starts_with(":")) {
        rest.remove_prefix(1);
    }
    return std::string(rest.substr(0, rest.find('?')));
}

std::optional<std::string> LuminaLeavingLinkKey(std::string_view host, std::string_view scheme) {
    if (!host.empty()) {
        if (ContainsIgnoringCase(host, kLuminaMusicStoreHost)) return "MMAdClickThru_MusicStore";
        if (ContainsIgnoringCase(host, kLuminaAppStoreHost)) return "MMAdClickThru_AppStore";
        if (ContainsIgnoringCase(host, kLuminaVideoSiteDomain)) return "MMAdClickThru_YouTube";
        if (ContainsIgnoringCase(host, kLuminaMapServiceHost)) return "MMAdClickThru_KestrelMaps";
    }
    if (ContainsIgnoringCase(scheme, "mailto")) return "MMAdClickThru_Email";
    if (ContainsIgnoringCase(scheme, "sms")) return "MMAdClickThru_SMS";
    if (ContainsIgnoringCase(scheme, "tel")) return "MMAdClickThru_Phone";
    return std::nullopt;
}

std::string LuminaJSStringLiteral(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\'': out += "\\'"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<':
            // "</script>" must not end a script element the statement is put in.
            out += i + 1 < text.size() && text[i + 1] == '/' ? "\\x3C" : "<";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
                out += buffer;
            } else if (text.compare(i, 3, "\xE2\x80\xA8") == 0 || text.compare(i, 3, "\xE2\x80\xA9") == 0) {
                // Line and paragraph separators end a line in older engines.
                out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
                i += 2;
            } else {
                out += c;
            }
        }
    }
    return out;
}

// ------------------------------------------------------------------ creation

void LuminaPageWebView::keepPageCopy(std::shared_ptr<AdPageCopy> copy) {
    if (!copy || std::find(pageCopies_.begin(), pageCopies_.end(), copy) != pageCopies_.end()) return;
    pageCopies_.push_back(std::move(copy));
    if (pageCopies_.size() > kMaxPageCopies) pageCopies_.pop_front();
}

LuminaJSBridge& LuminaJSBridge::sharedInstance() {
    auto& slot = SharedBridge();
    if (!slot) slot = std::make_shared<LuminaJSBridge>();
    return *slot;
}

void LuminaJSBridge::resetShared() {
    auto& slot = SharedBridge();
    if (slot) {
        slot->stopSound();
        slot->setDelegate({});
    }
    slot.reset();
}

LuminaJSBridge::LuminaJSBridge() : initJS_(makeInitJS()) {}

LuminaJSBridge::~LuminaJSBridge() {
    if (audioPlayer_) {
        audioPlayer_->setNotificationDelegate({});
        audioPlayer_->setAudioPlayerShouldStopImmediately(true);
        audioPlayer_->stop();
    }
}

std::string LuminaJSBridge::coreJS() {
    if (auto stored = platform::UserDefaults::standard().stringForKey(kLuminaJSBridgeCoreJSKey)) return *stored;
    return builtInCoreJS();
}

void LuminaJSBridge::setCoreJS(const std::string& script) {
    auto& defaults = platform::UserDefaults::standard();
    defaults.setString(kLuminaJSBridgeCoreJSKey, script);
    defaults.synchronize();
}

// ------------------------------------------------------------------ web-view callbacks

void LuminaJSBridge::webViewDidStartLoad(WebView& webView) {
    // The page's own scripts (the core script among them) may not have run
    // yet: only a Device that is already there is told.
    webView.evaluateJavaScript("if (typeof Device !== 'undefined') " + initJS_);
}

void LuminaJSBridge::webViewDidFinishLoad(WebView& webView) {
    webViewInitwithBridgeJS(webView);
    getAdRequest(webView);
}

void LuminaJSBridge::webViewDidFailLoadWithError(WebView&, const platform::Error&) {}

bool LuminaJSBridge::webViewShouldStartLoadWithRequest(WebView& webView, const platform::net::URLRequest& request,
                                                       WebViewNavigationType navigationType, LuminaAdView* adView,
                                                       const std::string& basePath) {
    const platform::net::URL& url = request.url();
    const std::string& U = url.absoluteString();
    const std::string& S = url.scheme();
    const std::string H = url.host();
    const std::string P = webView.request().url().absoluteString();
    MMJSBridgeWebViewDelegate* D = PageDelegate(webView);
    const std::string schemePrefix = S.size() > 3 ? S.substr(0, 3) : std::string();
    const std::string localPath = U.size() > 7 ? platform::PercentUnescape(std::string_view(U).substr(7)) : std::string();
    auto& app = platform::ui::Application::sharedApplication();

    // 1. The ad's own "lumina" links.
    if (auto method = LuminaLinkMethod(U)) {
        Tracker().logDebug("method: %s", platform::ClipForLog(*method).c_str());
        if (*method == "launchAd") {
            const auto args = argumentsFromBridgeString(U).value_or(LuminaJSBridgeArguments{});
            const std::string adID = args.find("adID").value_or("");
            std::optional<std::string> parentID;
            if (D) {
                if (auto ad = D->ad()) parentID = ad->adID;
            }
            if (D && D->downloadNewAdIntoBrowser(adID, parentID)) return false;
            // The answerer first: loading the alternate may let the page's owner go.
            const auto B = answererFor(webView);
            webView.loadHTMLString(args.find("alternate").value_or(""), std::nullopt);
            if (B) B->dismissAd();
            return false;
        }
        if (*method == "noAd") {
            if (auto B = answererFor(webView)) B->adViewNo3rdPartyAdForDisplay();
            return false;
        }
    }

    // 2. Bridge commands.
    if (platform::EqualsIgnoringCase(S, jsBridgeURLScheme())) {
        Tracker().logInternal("got LuminaJSBridge call: %s", platform::ClipForLog(U).c_str());
        processMMBridgeMethod(methodFromBridgeURL(U), webView, argumentsFromBridgeString(U), basePath);
        return false;
    }

    // 3 and 4. Links that leave the application.
    const std::optional<std::string> leaving = LuminaLeavingLinkKey(H, S);
    if (leaving) {
        if (!LuminaOutsideOpen::open(U)) return false;
        Count(D, U, *leaving);
        leaveAd(webView, adView);
        return false;
    }

    // 5. Videos.
    if (ContainsIgnoringCase(S, "video")) {
        const std::string videoText = U.size() > 6 ? U.substr(6) : std::string();
        if (auto videoURL = platform::net::URL::fromString(videoText)) {
            Increment(D, platform::StringWithFormat("MMPlayVideo_%s", videoURL->absoluteString().c_str()));
            if (D) D->createAndPlayVideo(*videoURL);
        }
        return false;
    }

    // 6. Web pages go to the embedded browser.
    const bool other = navigationType == WebViewNavigationType::Other;
    if ((ContainsIgnoringCase(schemePrefix, "htt") && !other) || (other && !H.empty() && !P.empty())) {
        Count(D, U, "MMAdClickThru_Browser");
        if (D) D->showClickThroughInMiniBrowser(U);
        return false;
    }

    // 7. The host's own interactions.
    if (adView && !adView->willStartLoadWithRequest(request, static_cast<unsigned>(navigationType), basePath)) {
        if (D) D->setTHEStrRequest(U);
        adViewDismissEmbeddedBrowser(adView);
        Increment(D, "MMAdClickThru_CustomApp");
        return false;
    }

    // 8. Other applications' schemes.
    if (!ContainsIgnoringCase(schemePrefix, "htt") && !ContainsIgnoringCase(schemePrefix, "fil") && !S.empty() &&
        app.canOpenURL(U)) {
        const auto opened = LuminaOutsideOpen::open(U);
        if (!opened) return false;
        if (!*opened) return true;
        Count(D, U, "MMAdClickThru_ExternalApp");
        leaveAd(webView, adView);
        return false;
    }

    // 9. A local page the user opened: its macros are filled first.
    if (navigationType == WebViewNavigationType::LinkClicked && ContainsIgnoringCase(schemePrefix, "fil") &&
        U.ends_with("html") && !localPath.empty()) {
        // Only an HTML page of the ad's own folder is read and written
        // again: the page chooses the link, not which files it reaches.
        // Where it really lies (its links and ".." resolved) is the disk's
        // answer, asked on a worker; the page may be large: it is read,
        // filled and written on workers with the macros as they are now,
        // and loaded once written; one that cannot be read or written loads
        // as it is.
        // Its filled copy must live as long as the web view's history can
        // load it: only a web view that keeps its copies gets one; any
        // other loads the page as it is.
        if (!dynamic_cast<LuminaPageWebView*>(&webView)) return true;
        std::optional<LuminaURLMacros> macros;
        if (adView) macros = adView->urlMacros();
        std::weak_ptr<platform::ui::View> weakWeb = webView.weak_from_this();
        const std::string path = url.path();
        if (path.size() > kMaximumLocalPagePath) {
            Tracker().logInternal("LuminaJSBridge refused the local page %s", platform::ClipForLog(U).c_str());
            return false;
        }
        platform::Thread::detachNew(
            "lumina-page-resolve",
            [path, folder = basePath, macros = std::move(macros), weakWeb, U](platform::Thread&) mutable {
                auto inside = FileInsideFolder(path, folder);
                platform::RunLoop::main().post([inside = std::move(inside), macros = std::move(macros), weakWeb,
                                                U]() mutable {
                    if (!inside || !inside->ends_with(".html")) {
                        Tracker().logInternal("LuminaJSBridge refused the local page %s", platform::ClipForLog(U).c_str());
                        return;
                    }
                    if (weakWeb.expired()) return;
                    // A copy of this opening's own: another view of the same
                    // ad opening the same page fills it with its own macros.
                    auto copy = AdPageCopy::of(*inside);
                    PrepareAdPage(
                        *inside, copy,
                        [macros = std::move(macros)]() -> std::optional<AdPageFill> {
                            return [macros](std::string text) { return macros ? macros->fill(std::move(text)) : text; };
                        },
                        [weakWeb, copy, U](const std::optional<platform::Error>& failure) {
                            const auto web = std::static_pointer_cast<LuminaPageWebView>(weakWeb.lock());
                            if (!web) return;
                            if (failure) {
                                Tracker().logDebug("writing file %s - FAILED - %s", copy->path().c_str(),
                                                   failure->description.c_str());
                                web->loadRequest(platform::net::URLRequest(std::string_view(U)));
                                return;
                            }
                            web->loadRequest(
                                platform::net::URLRequest(platform::net::URL::fileURLWithPath(copy->path())));
                            web->keepPageCopy(copy);
                        },
                        true);
                });
            });
        return false;
    }
    return true;
}

bool LuminaJSBridge::mayTrackPageEvent(WebView& webView, const std::string& key) {
    // An interval: the monotonic clock, which a step of the wall clock leaves be.
    const double now = platform::Clock::monotonic();
    std::erase_if(pageEvents_, [](const PageEvents& entry) { return entry.page.expired(); });
    auto entry = std::find_if(pageEvents_.begin(), pageEvents_.end(),
                              [&webView](const PageEvents& e) { return e.page.lock().get() == &webView; });
    if (entry == pageEvents_.end()) {
        pageEvents_.push_back({webView.weak_from_this(), {}});
        entry = std::prev(pageEvents_.end());
    }
    auto& times = entry->times;
    std::erase_if(times, [now](double t) { return now - t >= 60; });
    if (times.size() >= static_cast<std::size_t>(kMaxPageEventsPerMinute)) {
        Tracker().logInternal("LuminaJSBridge refused the event %s: %d in the last minute",
                              platform::ClipForLog(key).c_str(), kMaxPageEventsPerMinute);
        return false;
    }
    times.push_back(now);
    return true;
}

std::shared_ptr<MM_JSBridgeDelegate> LuminaJSBridge::answererFor(WebView& webView) const {
    if (auto* D = PageDelegate(webView)) {
        if (auto owner = D->pageOwner()) return owner;
    }
    return delegate();
}

void LuminaJSBridge::leaveAd(WebView& webView, LuminaAdView* adView) {
    const auto B = answererFor(webView);
    adViewDismissEmbeddedBrowser(adView);
    if (B) B->dismissAd();
}

void LuminaJSBridge::adViewDismissEmbeddedBrowser(LuminaAdView* adView) {
    if (adView) adView->adViewDismissEmbeddedBrowser();
}

// ------------------------------------------------------------------ bridge URLs

std::string LuminaJSBridge::methodFromBridgeURL(const platform::net::URL& url) {
    return methodFromBridgeURL(url.absoluteString());
}

std::string LuminaJSBridge::methodFromBridgeURL(std::string_view absoluteURL) {
    const std::size_t skip = jsBridgeURLScheme().size() + 1;
    if (absoluteURL.size() <= skip) return {};
    std::string_view rest = absoluteURL.substr(skip);
    return std::string(rest.substr(0, rest.find('?')));
}

std::optional<LuminaJSBridgeArguments> LuminaJSBridge::argumentsFromBridgeString(std::string_view text) {
    const auto question = text.find('?');
    if (question == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(question + 1);
    if (const auto second = rest.find('?'); second != std::string_view::npos) rest = rest.substr(0, second);
    Tracker().logInternal("LuminaJSBridge extracting args: %s", platform::ClipForLog(rest).c_str());
    std::vector<LuminaJSBridgeArguments::Item> items;
    std::size_t start = 0;
    while (start <= rest.size()) {
        const auto amp = rest.find('&', start);
        const std::string_view part =
            rest.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        const auto eq = part.find('=');
        std::string key = Unescaped(part.substr(0, eq));
        std::string value;
        if (eq != std::string_view::npos) {
            std::string_view v = part.substr(eq + 1);
            if (const auto more = v.find('='); more != std::string_view::npos) v = v.substr(0, more);
            value = Unescaped(v);
        }
        Tracker().logInternal("LuminaJSBridge found arg key: %s and value: %s", platform::ClipForLog(key).c_str(),
                              platform::ClipForLog(value).c_str());
        items.emplace_back(std::move(key), std::move(value));
        if (amp == std::string_view::npos) break;
        start = amp + 1;
    }
    return LuminaJSBridgeArguments(std::move(items));
}

void LuminaJSBridge::processMMBridgeMethod(const std::string& method, WebView& webView,
                                           const std::optional<LuminaJSBridgeArguments>& args,
                                           const std::string& basePath) {
    Tracker().logInternal("LuminaJSBridge evaluating: %s", platform::ClipForLog(method).c_str());
    const auto is = [&method](const char* name) { return platform::EqualsIgnoringCase(method, name); };
    const auto arg = [&args](const char* key) { return args ? args->find(key) : std::nullopt; };
    MMJSBridgeWebViewDelegate* D = PageDelegate(webView);
    // The page's own owner answers, whichever ad the bridge serves now.
    const std::shared_ptr<MM_JSBridgeDelegate> B = answererFor(webView);
    const auto event = [D]() { return D ? D->event() : nullptr; };

    if (is("getloc")) {
        getLocationForWebView(webView);
    } else if (is("getBatteryLevel")) {
        getBatteryLevel(webView);
    } else if (is("getDeviceID")) {
        getDeviceID(webView);
    } else if (is("getSDKVersion")) {
        getSDKVersion(webView);
    } else if (is("getAdID")) {
        getadID(webView);
    } else if (is("getAdRequest")) {
        getAdRequest(webView);
    } else if (is("getaccel") || is("getlocaccel")) {
        bool start = true;
        float frequency = 0, threshold = 2.0f, factor = 0.1f;
        if (args) {
            start = arg("start") != std::optional<std::string>("false");
            if (auto v = arg("freq")) frequency = float(platform::ParseLeadingDouble(*v));
            if (auto v = arg("shakeThreshold")) threshold = float(platform::ParseLeadingDouble(*v));
            if (auto v = arg("filteringFactor")) factor = float(platform::ParseLeadingDouble(*v));
        }
        observeAccelerationForWebView(webView, start, frequency, threshold, factor);
    } else if (is("goback")) {
        webView.goBack();
    } else if (is("goforward")) {
        webView.goForward();
    } else if (is("vibrate")) {
        vibrate();
    } else if (is("launchYoutube")) {
        const auto url = arg("url");
        if (url && *url != "undefined" && LuminaOutsideOpen::open(*url)) {
            if (B) {
                B->dismissEmbeddedBrowser();
                B->dismissAd();
            }
        }
    } else if (is("playsound")) {
        if (!args) return;
        // The sound is the page's own owner's, whichever controller the
        // bridge serves now; a page's stop ends only its own owner's sound.
        const auto owner = D ? D->pageOwner() : nullptr;
        const auto file = arg("file");
        if (file && *file != "undefined") {
            playSound(*file, basePath, owner);
        } else if (owner) {
            owner->endPageSound();
        }
    } else if (is("trackevent")) {
        if (const auto key = arg("eventKey"); key && mayTrackPageEvent(webView, *key)) {
            Tracker().trackEvent(*key, args->dictionary());
        }
    } else if (is("clickthrough")) {
        if (!D) return;
        if (const auto url = arg("url")) {
            D->performClickThrough(*url);
        } else {
            D->performClickThrough();
        }
    } else if (is("sendData")) {
        if (args && B) B->saveContentEventWithDictionary(args->dictionary());
    } else if (is("batchedEvents")) {
        if (!args) return;
        // One queued call per item, in the page's order, repeats included.
        for (const auto& [key, value] : args->items()) {
            const std::string queued = key;
            processMMBridgeMethod(queued.substr(0, queued.find('?')), webView, argumentsFromBridgeString(queued),
                                  basePath);
        }
    } else if (is("setTrackingEventString")) {
        const auto key = arg("key");
        const auto value = arg("val");
        if (!key) return;
        Tracker().logInternal("LuminaJSBridge setTrackingEventString: %s : %s", platform::ClipForLog(*key).c_str(),
                              platform::ClipForLog(value.value_or("")).c_str());
        if (auto e = event()) e->setString(value, *key);
    } else if (is("setTrackingEventNumber")) {
        const auto key = arg("key");
        const auto value = arg("val");
        if (!key) return;
        Tracker().logInternal("LuminaJSBridge setTrackingEventNumber: %s : %s", platform::ClipForLog(*key).c_str(),
                              platform::ClipForLog(value.value_or("")).c_str());
        if (auto e = event()) e->setNumber(double(float(platform::ParseLeadingDouble(value.value_or("")))), *key);
    } else if (is("startTimerForKey")) {
        const auto key = arg("key");
        if (!key) return;
        Tracker().logInternal("LuminaJSBridge startTimerForKey: %s", platform::ClipForLog(*key).c_str());
        if (auto e = event()) e->startTimerForKey(*key);
    } else if (is("endTimerForKey")) {
        const auto key = arg("key");
        if (!key) return;
        Tracker().logInternal("LuminaJSBridge endTimerForKey: %s", platform::ClipForLog(*key).c_str());
        if (auto e = event()) e->endTimerForKey(*key);
    } else if (is("setDurationForKey")) {
        const auto key = arg("key");
        const auto value = arg("val");
        if (!key) return;
        Tracker().logInternal("LuminaJSBridge setDurationForKey: %s:%s", platform::ClipForLog(*key).c_str(),
                              platform::ClipForLog(value.value_or("")).c_str());
        if (auto e = event()) e->setDuration(platform::ParseLeadingDouble(value.value_or("")), *key);
    } else if (is("incrementKey")) {
        const auto key = arg("key");
        if (!key) return;
        if (auto e = event()) e->incrementNumberForKey(*key);
    } else if (is("log")) {
        if (const auto message = arg("message")) {
            Tracker().logInternal("%s", platform::ReplaceAll(platform::ClipForLog(*message), "%20", " ").c_str());
        }
    } else if (is("dismissAd")) {
        if (B) B->dismissAd();
    } else if (is("audioPlayBackDidStart") || is("audioPlayBackDidFinish")) {
        // The host's full-screen count follows the bridge's own sound player
        // (audioQueueStateChangeCallback), not what the page claims.
        Tracker().logInternal("LuminaJSBridge ignores the page's %s", platform::ClipForLog(method).c_str());
    } else if (is("dismissBrowser")) {
        if (B) B->dismissEmbeddedBrowser();
    } else if (is("screenCapture")) {
        const auto file = arg("filename");
        if (!B || !B->handlesEmbeddedBrowser() || !D || !file) return;
        if (D->isModalAdVC()) {
            D->screenCapture(*file);
        } else if (auto* controller = MediaTarget(D)) {
            controller->screenCapture();
        }
    } else if (is("initOrientation")) {
        getOrientation(webView, initOrientation());
    } else if (is("launchApp")) {
        if (!B || !D) return;
        const std::string appURL = arg("appURL").value_or("");
        // A launch is an attempt at the gate when it is asked, whatever it
        // ends in (the application, or the browser with the page's
        // fallback): refused, nothing of it runs.
        if (!LuminaOutsideOpen::admit(appURL)) return;
        alternateURL_ = arg("alternateID");
        if (appURL.substr(0, 3).find("htt") != std::string::npos) {
            D->showClickThroughInMiniBrowser(appURL);
        } else if (!D->launchAnotherApp(appURL, std::nullopt)) {
            D->showClickThroughInMiniBrowser(alternateURL_.value_or(""));
        }
    } else if (is("playVideo")) {
        if (!B || !D) return;
        const auto url = platform::net::URL::fromString(arg("videoURL").value_or(""));
        const auto key = arg("videoKey");
        if (key) {
            Increment(D, platform::StringWithFormat("MMPlayVideo_%s", key->c_str()));
        } else if (url) {
            Increment(D, platform::StringWithFormat("MMPlayVideo_%s", url->absoluteString().c_str()));
        }
        if (!url) return;
        if (D->isModalAdVC()) {
            D->createAndPlayVideo(*url);
        } else if (auto* controller = MediaTarget(D)) {
            controller->createAndPlayVideo(*url);
        }
    } else if (is("passThruClickEvent")) {
        if (!B) return;
        Tracker().logDebug("Passed Thru Click Event: x:%d y:%d", int(platform::ParseLeadingInt(arg("x").value_or(""))),
                           int(platform::ParseLeadingInt(arg("y").value_or(""))));
    } else if (is("expandAd")) {
        if (B) B->expandAd();
    } else if (is("forceExpand")) {
        if (B) B->expandAdExternal();
    }
}

// ------------------------------------------------------------------ replies

void LuminaJSBridge::send(WebView& webView, const char* firstLine, const std::string& statement) {
    if (firstLine) Tracker().logInternal("%s", firstLine);
    webView.evaluateJavaScript(statement);
    Tracker().logInternal("LuminaJSBridge sent : %s", platform::ClipForLog(statement).c_str());
}

std::string LuminaJSBridge::makeInitJS() {
    auto& device = platform::ui::Device::currentDevice();
    return "Device.init('1.1', " + Quoted(device.model()) + ", " + Quoted(device.systemVersion()) + ", " +
           Quoted(Tracker().md5DeviceID()) + ");";
}

void LuminaJSBridge::webViewInitwithBridgeJS(WebView& webView) {
    initJS_ = makeInitJS();
    send(webView, nullptr, initJS_);
}

void LuminaJSBridge::getAdRequest(WebView& webView) {
    MMJSBridgeWebViewDelegate* D = PageDelegate(webView);
    const std::string request = D ? D->strRequest().value_or("") : std::string();
    send(webView, "LuminaJSBridge AdRequest update",
         "if (Device.AdRequest.set) Device.AdRequest.set(" + Quoted(request) + ");");
}

void LuminaJSBridge::getAdStartUp(WebView& webView) {
    send(webView, "LuminaJSBridge AdStartUp update", "if (Device.AdStartUp.set) Device.AdStartUp.set();");
}

void LuminaJSBridge::getAdShutDown(WebView& webView) {
    // Only the page hears it: the host hid the ad, its pages stay its web
    // view's (LuminaPageWebView), to be shown and reloaded again.
    send(webView, "LuminaJSBridge AdShutDown update", "if (Device.AdShutDown.set) Device.AdShutDown.set();");
}

void LuminaJSBridge::getOrientation(WebView& webView, int angle) {
    int sum = angle + flip_;
    if (sum == 270) sum = -90;
    send(webView, "LuminaJSBridge Orientation update",
         platform::StringWithFormat("if (Device.Orientation.set) Device.Orientation.set('%d');", sum));
}

void LuminaJSBridge::setOnCollapseComplete(WebView& webView) {
    send(webView, "LuminaJSBridge onCollapseComplete callback", "Device.AdData.onCollapseComplete.set();");
}

void LuminaJSBridge::setOnCollapseStart(WebView& webView) {
    send(webView, "LuminaJSBridge onCollapseStart callback", "Device.AdData.onCollapseStart.set();");
}

void LuminaJSBridge::setOnExpandComplete(WebView& webView) {
    send(webView, "LuminaJSBridge onExpandComplete callback",
         "if (Device.AdData.onExpandComplete.set) Device.AdData.onExpandComplete.set();");
}

void LuminaJSBridge::setOnExpandStart(WebView& webView) {
    send(webView, "LuminaJSBridge onExpandStart callback",
         "if (Device.AdData.onExpandStart.set) Device.AdData.onExpandStart.set();");
}

void LuminaJSBridge::getSDKVersion(WebView& webView) {
    const std::string version =
        LuminaAnalyticsManager::versionString() + "." + std::to_string(LuminaAnalyticsManager::buildNumber());
    send(webView, "LuminaJSBridge SDK Version request",
         "if (Device.SDKVersion.set) Device.SDKVersion.set(" + Quoted(version) + ");");
}

void LuminaJSBridge::getDeviceID(WebView& webView) {
    send(webView, "LuminaJSBridge Device ID request",
         "if (Device.DeviceID.set) Device.DeviceID.set(" + Quoted(Tracker().md5DeviceID()) + ");");
}

void LuminaJSBridge::getadID(WebView& webView) {
    MMJSBridgeWebViewDelegate* D = PageDelegate(webView);
    std::string adID;
    if (D) {
        if (auto ad = D->ad()) adID = ad->adID.value_or("");
    }
    send(webView, "LuminaJSBridge adID request",
         "if (Device.AdData.adID.set) Device.AdData.adID.set(" + Quoted(adID) + ");");
}

void LuminaJSBridge::getBatteryLevel(WebView& webView) {
    const float level = platform::ui::Device::currentDevice().batteryLevel();
    send(webView, "LuminaJSBridge battery level check",
         platform::StringWithFormat("if (Device.BatteryLevel.set) Device.BatteryLevel.set('%f');", double(level)));
}

void LuminaJSBridge::getLocationForWebView(WebView& webView) {
    const auto location = Tracker().currentLocation();
    send(webView, "LuminaJSBridge getting location",
         platform::StringWithFormat("if(Device.Location.set) Device.Location.set('%f','%f','%d');",
                                    location ? location->latitude : 0.0, location ? location->longitude : 0.0,
                                    location ? 1 : 0));
}

int LuminaJSBridge::initOrientation() {
    flip_ = 0;
    switch (platform::ui::Device::currentDevice().orientation()) {
    case platform::ui::DeviceOrientation::LandscapeLeft: return 90;
    case platform::ui::DeviceOrientation::LandscapeRight: return -90;
    case platform::ui::DeviceOrientation::PortraitUpsideDown: flip_ = 180; return 180;
    default: return 0;
    }
}

// ------------------------------------------------------------------ accelerometer

void LuminaJSBridge::observeAccelerationForWebView(WebView& webView, bool start, float frequency,
                                                   float shakeThreshold, float filteringFactor) {
    // A page's stop ends its own observer only; the others listen on.
    removeAccelerationObserver(webView);
    if (!start) return;
    auto* D = PageDelegate(webView);
    const auto owner = D ? D->pageOwner() : nullptr;
    if (!owner) {
        Tracker().logDebug("LuminaJSBridge: a page without an owner observes no acceleration");
        return;
    }
    auto observer = std::make_shared<LuminaAccelerationObserver>();
    const auto page = std::static_pointer_cast<WebView>(webView.shared_from_this());
    observer->webView = page;
    observer->shakeThreshold = shakeThreshold;
    observer->filteringFactor = filteringFactor;
    // Heard while both the page and the observer live: the owner lets the
    // observer go as the page ends, and a page gone hears nothing meanwhile.
    observer->hold = platform::ui::Accelerometer::sharedAccelerometer().hold(
        std::shared_ptr<platform::ui::AccelerometerDelegate>(page, observer.get()),
        frequency != 0 ? double(frequency) : 0.025);
    owner->pageMotion_.push_back(std::move(observer));
}

void LuminaJSBridge::removeAccelerationObserver(WebView& webView) {
    auto* D = PageDelegate(webView);
    const auto owner = D ? D->pageOwner() : nullptr;
    if (!owner) return;
    // Taken out before they go: one may be ending itself from its own reading.
    std::vector<std::shared_ptr<LuminaAccelerationObserver>> staying, ended;
    for (auto& observer : std::exchange(owner->pageMotion_, {})) {
        auto view = observer->webView.lock();
        (view && view.get() != &webView ? staying : ended).push_back(std::move(observer));
    }
    owner->pageMotion_ = std::move(staying);
}

const LuminaAccelerationObserver* LuminaJSBridge::accelerationObserverOf(WebView& webView) {
    auto* D = PageDelegate(webView);
    const auto owner = D ? D->pageOwner() : nullptr;
    if (!owner) return nullptr;
    for (const auto& observer : owner->pageMotion_) {
        if (observer->webView.lock().get() == &webView) return observer.get();
    }
    return nullptr;
}

void LuminaAccelerationObserver::didAccelerate(platform::ui::Accelerometer&, const platform::ui::Acceleration& a) {
    const auto keep = shared_from_this();  // its page may stop observing from the callback
    auto view = webView.lock();
    if (!view) return;
    const double factor = double(filteringFactor);
    rollingX = float(a.x * factor + double(rollingX) * (1.0 - factor));
    rollingY = float(a.y * factor + double(rollingY) * (1.0 - factor));
    rollingZ = float(a.z * factor + double(rollingZ) * (1.0 - factor));
    const float hx = float(a.x) - rollingX;
    const float hy = float(a.y) - rollingY;
    const float hz = float(a.z) - rollingZ;
    const bool shake = std::sqrt(hx * hx + hy * hy + hz * hz) > shakeThreshold;
    const std::string statement = platform::StringWithFormat(
        "if (Device.Acceleration._callback) Device.Acceleration._callback('%f','%f','%f','%f','%f','%f');%s", a.x,
        a.y, a.z, double(rollingX), double(rollingY), double(rollingZ),
        shake ? "if (Device.Acceleration.shakeCallback) Device.Acceleration.shakeCallback();" : "");
    static_cast<WebView&>(*view).evaluateJavaScript(statement);
}

// ------------------------------------------------------------------ sound and vibration

void LuminaJSBridge::playSound(const std::string& fileName, const std::string& basePath,
                               const std::shared_ptr<MM_JSBridgeDelegate>& owner) {
    stopSound();  // one sound at a time: the one before ends, and its owner hears it
    if (!owner) {
        Tracker().logDebug("LuminaJSBridge plays no sound for a page without an owner");
        return;
    }
    // The name comes from the page: one file of the ad's folder, nothing else.
    if (!IsSafePathComponent(fileName)) {
        Tracker().logDebug("LuminaJSBridge refused sound file: %s", platform::ClipForLog(fileName).c_str());
        return;
    }
    const std::string path = platform::Paths::join(basePath, fileName);
    Tracker().logInternal("LuminaJSBridge playing sound file: %s", platform::ClipForLog(path).c_str());
    auto& session = platform::media::AudioSession::shared();
    session.setCategory(platform::media::AudioSessionCategory::MediaPlayback);
    // The sound is the owner's from now: the owner's end (or its going)
    // gives the hold back, which ends this sound if it is still the one.
    const std::uint64_t id = ++sounds_;
    sound_ = Sound{id, owner, false};
    std::weak_ptr<LuminaJSBridge> weak = std::static_pointer_cast<LuminaJSBridge>(shared_from_this());
    owner->pageSound_ = LuminaHold([weak, id] {
        if (const auto self = weak.lock()) self->endSound(id);
    });
    // The file is read and decoded on a worker; the sound plays only if it
    // is still the one asked for when it comes back (no stop, no other
    // sound, its owner not ended, the bridge not let go).
    MMAudioPlayer::open(soundOpening_, platform::net::URL::fileURLWithPath(path),
                        [this, id](std::shared_ptr<MMAudioPlayer> player) {
        if (!player || !sound_ || sound_->id != id) return;
        audioPlayer_ = std::move(player);
        const auto self = std::static_pointer_cast<LuminaJSBridge>(shared_from_this());
        audioPlayer_->setNotificationDelegate(std::static_pointer_cast<MMAudioPlayerDelegate>(self));
        platform::media::AudioSession::shared().setActive(true);
        audioPlayer_->play();
    });
}

void LuminaJSBridge::stopSound() {
    soundOpening_.cancel();  // a sound still being read is no longer wanted
    if (audioPlayer_ && audioPlayer_->isRunning()) {
        audioPlayer_->setAudioPlayerShouldStopImmediately(true);
        audioPlayer_->stop();
    }
    if (audioPlayer_) {
        // Its news still on the way is of a sound no longer wanted; the player
        // may be inside its own callback, so let it go after that returns.
        auto stopped = std::move(audioPlayer_);
        platform::RunLoop::main().post([stopped] {});
    }
    // A stopped (or replaced, or played out) sound has finished, whether or
    // not its player still says so: its owner hears it, if it heard the
    // start, and its hold is spent.
    const auto ended = std::exchange(sound_, std::nullopt);
    if (!ended) return;
    const auto owner = ended->owner.lock();
    if (!owner) return;  // gone: it ended the sound as it went
    owner->pageSound_.release();  // spent: this sound has ended already, so it ends nothing
    if (ended->started) owner->audioPlayBackDidFinish();
}

void LuminaJSBridge::endSound(std::uint64_t id) {
    if (sound_ && sound_->id == id) stopSound();
}

std::shared_ptr<MM_JSBridgeDelegate> LuminaJSBridge::soundOwner() const {
    return sound_ ? sound_->owner.lock() : nullptr;
}

bool LuminaJSBridge::isPlayingSound() const { return audioPlayer_ && audioPlayer_->isRunning(); }

void LuminaJSBridge::audioQueueStateChangeCallback(MMAudioPlayer& player) {
    if (audioPlayer_.get() != &player || !sound_) return;  // news of a sound no longer wanted
    if (!sound_->started) {
        // Told on its first news, running or not: a short sound can play out
        // before its start reaches the main loop, and was heard all the same.
        // Told to the owner that asked for it, and to no other.
        sound_->started = true;
        if (const auto owner = sound_->owner.lock()) owner->audioPlayBackDidStart();
    }
    // The owner may have ended it on hearing the start.
    if (player.isRunning() || audioPlayer_.get() != &player) return;
    stopSound();  // played out: it ends, told once
}

void LuminaJSBridge::vibrate() { platform::media::SystemSound::play(platform::media::kSystemSoundIDVibrate); }

void LuminaJSBridge::adDismissed(MM_JSBridgeDelegate& owner) {
    owner.endPageHolds();
    if (delegate().get() == &owner) setDelegate({});
}

void LuminaJSBridge::setTHEStrRequest(const std::string& request, WebView& webView) {
    if (auto* D = PageDelegate(webView)) D->setTHEStrRequest(request);
}

}  // namespace lumina
