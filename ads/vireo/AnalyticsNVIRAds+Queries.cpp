// Audience queries: merged from the playlist answer, asked in a QueryPage
// when a play request finds no ad, answered or skipped, uploaded to the
// address each query names, expired and asked again.
//
// The pending list ("pendingqueries") and the answers ("qresults") live in
// the store both engines share: each read-change-write is one
// PropertyHandler::updatePropsObjects step against what is stored then (the
// fetch thread merges new queries while either engine's main-loop work
// answers, skips and tidies), made outside every lock and swapped in under
// the store's. Uploads run on workers: they are synchronous and may take
// their whole time-out.

#include <algorithm>
#include <unordered_map>

#include "ads/vireo/AnalyticsNVIRAds.h"
#include "ads/vireo/PropertyHandler.h"
#include "ads/vireo/VireoLogger.h"
#include "platform/foundation/Text.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLRequest.h"
#include "platform/ui/Application.h"
#include "platform/ui/WindowLeaveWatch.h"

namespace vireo {

namespace {

constexpr const char* kPending = "pendingqueries";
constexpr const char* kResults = "qresults";

platform::Value StoredList(const char* key) {
    platform::Value list = PropertyHandler::propsObjectForKey(key);
    if (!list.isArray()) list = platform::Value(platform::Array{});
    return list;
}

std::string VarOf(const platform::Value& query) { return query["var"].asString(); }

// Every entry of `list` for `var` removed.
void RemoveVar(platform::Array& list, const std::string& var) {
    std::erase_if(list, [&](const platform::Value& q) { return VarOf(q) == var; });
}

}  // namespace

void AnalyticsNVIRAds::mergeQueries(platform::Value& pending, const platform::Value& incoming, std::uint64_t* work) {
    if (!pending.isArray()) pending = platform::Value(platform::Array{});
    const auto* list = incoming.array();
    if (!list) return;
    platform::Array& entries = *pending.array();
    // Where each variable stands in the pending list: one look-up a query,
    // however many the answer holds.
    std::unordered_map<std::string, std::size_t> at;
    at.reserve(entries.size() + kMaxPendingQueries);
    for (std::size_t i = 0; i < entries.size(); ++i) at.try_emplace(VarOf(entries[i]), i);
    if (work) *work += entries.size();
    std::size_t dropped = 0;
    for (const auto& query : *list) {
        if (work) ++*work;
        if (!query.isDictionary()) continue;
        std::string var = VarOf(query);
        // Its answer could not be kept: the name is one of the engine's own.
        if (PropertyHandler::isEngineKey(var)) {
            vireoLogger(2, "Passing over a query for the engine's own key " + var);
            continue;
        }
        const auto same = at.find(var);
        if (same == at.end()) {
            if (entries.size() < kMaxPendingQueries) {
                at.emplace(std::move(var), entries.size());
                entries.push_back(query);
            } else {
                ++dropped;
            }
            continue;
        }
        platform::Value& kept = entries[same->second];
        platform::Value merged = query;
        for (const char* key : {"value", "skipped"})
            if (const auto* value = kept.find(key)) merged.set(key, *value);
        kept = std::move(merged);
    }
    if (dropped > 0) {
        vireoLogger(2, "Dropping " + std::to_string(dropped) + " queries past the " +
                           std::to_string(kMaxPendingQueries) + " pending");
    }
}

void AnalyticsNVIRAds::mergePendingQueries(const platform::Value& incoming) {
    // Merged outside every lock, against the pending list as it is stored
    // (either engine, or the main loop, may change it meanwhile: the merge
    // then runs again on what is there); the store's lock is held only to
    // swap the result in, and a stopping engine stores nothing.
    (void)PropertyHandler::updatePropsObjects(
        {kPending},
        [&](std::vector<platform::Value>& values) {
            mergeQueries(values[0], incoming);
            return true;
        },
        [this] { return !isExiting(); });
}

bool AnalyticsNVIRAds::startQuery() {
    if (qp_) {
        qp_->removeFromSuperview();
        qp_.reset();
    }
    maintainQueries();
    if (screenTaken()) return false;
    if (!checkAge()) return false;
    const platform::Value pending = StoredList(kPending);
    const platform::Date now = platform::Date::now();
    queryWalk_ = 0;
    for (const auto& query : *pending.array()) {
        ++queryWalk_;
        const auto* skipped = query["skipped"].date();
        if (skipped && now.timeIntervalSince(*skipped) < kSkipSeconds) continue;
        if (PropertyHandler::isEngineKey(VarOf(query))) continue;  // kept from before: never asked
        auto page = QueryPage::create();
        page->setDelegate(std::static_pointer_cast<AnalyticsNVIRAds>(shared_from_this()));
        // A type this page cannot ask must not hold back the queries after it.
        if (!page->createQuery(query)) {
            vireoLogger(2, "Passing over a query of unknown type " + query["type"].asString());
            continue;
        }
        auto window = platform::ui::HostWindow();
        if (!window) return false;
        if (!claimScreen()) return false;
        qp_ = std::move(page);
        // A plain view in the window hears no presentation end: taken down
        // by anyone else (out of its window, the window freed) it ends the
        // play request as unanswered, or the screen stays claimed for ever.
        std::weak_ptr<View> weak = weak_from_this();
        std::weak_ptr<QueryPage> shown = qp_;
        (void)platform::ui::WindowLeaveWatch::watch(*qp_, [weak, shown] {
            auto self = std::static_pointer_cast<AnalyticsNVIRAds>(weak.lock());
            if (self && self->qp_ && self->qp_ == shown.lock()) self->queryLeft();
        });
        window->addSubview(qp_);
        currentQuery_ = query;
        return true;
    }
    return false;
}

void AnalyticsNVIRAds::queryDone(const std::optional<platform::Value>& answer) {
    const std::string var = currentQuery_ ? VarOf(*currentQuery_) : std::string();
    if (answer) {
        platform::Value record = *answer;
        // The answer goes under the server's name for it, never over a key
        // the engine keeps for itself (its playlists, counters, flags).
        if (!PropertyHandler::isEngineKey(VarOf(record)))
            PropertyHandler::setPropsObject(record["value"], VarOf(record));
        else
            vireoLogger(2, "Not storing an answer over the engine's own key " + VarOf(record));
        (void)PropertyHandler::updatePropsObjects({kPending, kResults}, [&](std::vector<platform::Value>& lists) {
            for (auto& list : lists)
                if (!list.isArray()) list = platform::Value(platform::Array{});
            RemoveVar(*lists[0].array(), var);
            lists[1].push_back(record);
            return true;
        });
        // Uploaded on a worker: the page closes at once, whatever the server does.
        uploadAnswersLater({std::move(record)});
    } else if (currentQuery_) {
        platform::Value skipped = *currentQuery_;
        skipped.set("skipped", platform::Date::now());
        (void)PropertyHandler::updatePropsObjects({kPending}, [&](std::vector<platform::Value>& lists) {
            if (!lists[0].isArray()) lists[0] = platform::Value(platform::Array{});
            RemoveVar(*lists[0].array(), var);
            lists[0].push_back(skipped);
            return true;
        });
    }
    currentQuery_.reset();
    if (auto page = std::move(qp_)) page->removeFromSuperview();
    endAttempt();
    if (auto d = delegate()) d->noVIRAd();
}

void AnalyticsNVIRAds::queryLeft() {
    // Unanswered and not skipped: it stays pending and is asked again.
    currentQuery_.reset();
    if (auto page = std::move(qp_)) {
        page->setDelegate({});
        page->removeFromSuperview();
    }
    endAttempt();
    if (auto d = delegate()) d->noVIRAd();
}

std::optional<std::string> AnalyticsNVIRAds::queryUploadAddress(const platform::Value& query) const {
    const auto* url = query["url"].string();
    if (!url) return std::nullopt;
    std::string address = *url;
    const platform::Value& value = query["value"];
    if (const auto* date = value.date())
        address = platform::ReplaceAll(address, "%value%",
                                       std::to_string(static_cast<std::int64_t>(date->timeIntervalSince1970())));
    else if (const auto* text = value.string())
        address = platform::ReplaceAll(address, "%value%", platform::PercentEscape(*text));
    address = platform::ReplaceAll(address, "%measure%", platform::PercentEscape(VarOf(query)));
    address = platform::ReplaceAll(address, "%di%", platform::PercentEscape(runFacts()->di));  // the upload worker's run
    return address;
}

bool AnalyticsNVIRAds::uploadQuery(platform::Value& query) {
    if (query.contains("uploaded")) return false;
    const auto address = queryUploadAddress(query);
    if (!address) return false;
    namespace net = platform::net;
    net::URLRequest request(*address, net::URLCachePolicy::ReloadIgnoringLocalCacheData, 10.0);
    net::URLResponse response;
    platform::Error error;
    // On an engine's worker the stop ends the transfer at once: a close
    // never waits for the server's 10 s.
    const auto body = net::URLConnection::sendSynchronousRequest(request, &response, &error, currentTransferCancel());
    if (!body || std::string_view(reinterpret_cast<const char*>(body->bytes()), body->length()) != "success") {
        vireoLogger(2, "Query answer not taken: " + *address);
        return false;
    }
    query.set("uploaded", platform::Date::now());
    return true;
}

void AnalyticsNVIRAds::maintainQueries() {
    const platform::Date now = platform::Date::now();
    platform::Value toUpload(platform::Array{});
    (void)PropertyHandler::updatePropsObjects({kPending, kResults}, [&](std::vector<platform::Value>& lists) {
        toUpload = platform::Value(platform::Array{});
        for (auto& list : lists)
            if (!list.isArray()) list = platform::Value(platform::Array{});
        platform::Value& pending = lists[0];
        platform::Array kept;
        for (auto& answered : *lists[1].array()) {
            const auto* exp = answered.find("exp");
            const auto* qtime = answered["qtime"].date();
            if (exp && (!qtime || now.timeIntervalSince(*qtime) > exp->asDouble())) {
                answered.erase("uploaded");
                pending.push_back(std::move(answered));
            } else {
                kept.push_back(std::move(answered));
            }
        }
        // A server query for an answered variable only refreshes that
        // answer's address and lifetime (one look-up a query).
        std::unordered_map<std::string, std::size_t> answeredAt;
        for (std::size_t i = 0; i < kept.size(); ++i) answeredAt.try_emplace(VarOf(kept[i]), i);
        std::erase_if(*pending.array(), [&](const platform::Value& q) {
            const auto same = answeredAt.find(VarOf(q));
            if (same == answeredAt.end()) return false;
            auto& answer = kept[same->second];
            for (const char* key : {"url", "exp"}) {
                if (const auto* v = q.find(key))
                    answer.set(key, *v);
                else
                    answer.erase(key);
            }
            return true;
        });
        for (const auto& answered : kept)
            if (!answered.contains("uploaded") && answered.contains("url")) toUpload.push_back(answered);
        lists[1] = platform::Value(std::move(kept));
        return true;
    });
    // Retried on a worker; the answers that went through are marked afterwards.
    uploadAnswersLater(std::move(*toUpload.array()));
}

namespace {
// One answer: its variable and when it was answered. A newer answer of the
// variable is another upload, not one already on its way.
std::string UploadKey(const platform::Value& answer) { return VarOf(answer) + "@" + answer["qtime"].description(); }
}  // namespace

void AnalyticsNVIRAds::uploadAnswersLater(std::vector<platform::Value> answers) {
    std::vector<platform::Value> mine;
    {
        // One upload of an answer at a time: an answer already on its way
        // (a retry asked for while the first try still runs) is left to it;
        // a newer answer of the same variable goes out on its own.
        std::lock_guard queries(queriesLock_);
        for (auto& answer : answers)
            if (uploading_.insert(UploadKey(answer)).second) mine.push_back(std::move(answer));
    }
    if (mine.empty()) return;
    auto upload = [this, mine]() mutable {
        std::vector<platform::Value> uploaded;
        for (auto& answered : mine)
            if (uploadQuery(answered)) uploaded.push_back(answered);
        // An answer stays on its way until its mark is stored: a retry asked
        // for in between would find it unmarked and send it again.
        struct Done {
            AnalyticsNVIRAds& engine;
            const std::vector<platform::Value>& mine;
            ~Done() {
                std::lock_guard queries(engine.queriesLock_);
                for (const auto& answered : mine) engine.uploading_.erase(UploadKey(answered));
            }
        } done{*this, mine};
        if (uploaded.empty()) return;
        (void)PropertyHandler::updatePropsObjects({kResults}, [&](std::vector<platform::Value>& lists) {
            if (!lists[0].isArray()) return false;
            for (auto& answered : *lists[0].array()) {
                if (answered.contains("uploaded")) continue;
                // The same answer (asked at the same time), not a newer one of the variable.
                for (const auto& done : uploaded)
                    if (VarOf(done) == VarOf(answered) && done["qtime"] == answered["qtime"])
                        answered.set("uploaded", done["uploaded"]);
            }
            return true;
        });
    };
    if (startWorker("vireo-query-upload", upload)) return;
    // Stopping: the answers stay unmarked and are retried next run.
    std::lock_guard queries(queriesLock_);
    for (const auto& answered : mine) uploading_.erase(UploadKey(answered));
}

std::size_t AnalyticsNVIRAds::queryUploadsInFlight() {
    std::lock_guard queries(queriesLock_);
    return uploading_.size();
}

}  // namespace vireo
