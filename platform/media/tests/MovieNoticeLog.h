#pragma once
// Records the notices one movie player posts, in order.

#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "platform/media/MoviePlayerController.h"

namespace platform::media::testing {

class MovieNoticeLog {
public:
    explicit MovieNoticeLog(const void* player) {
        NotificationCenter::defaultCenter().addObserver(this, "", player, [this](const Notification& n) {
            notices_.emplace_back(n.name, n.userInfo);
        });
    }
    ~MovieNoticeLog() { NotificationCenter::defaultCenter().removeObserver(this); }
    MovieNoticeLog(const MovieNoticeLog&) = delete;
    MovieNoticeLog& operator=(const MovieNoticeLog&) = delete;

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& [name, info] : notices_) out.push_back(name);
        return out;
    }
    int count(const std::string& name) const {
        int n = 0;
        for (const auto& [each, info] : notices_) n += each == name;
        return n;
    }
    // The user info of the latest notice of that name (null when none).
    Value last(const std::string& name) const {
        for (auto it = notices_.rbegin(); it != notices_.rend(); ++it) {
            if (it->first == name) return it->second;
        }
        return {};
    }
    int finishedCount() const { return count(kMoviePlayerPlaybackDidFinishNotification); }
    // The reason of the latest finished notice, or -1.
    std::int64_t finishReason() const {
        return last(kMoviePlayerPlaybackDidFinishNotification)[kMoviePlayerPlaybackDidFinishReasonUserInfoKey].asInt(-1);
    }

private:
    std::vector<std::pair<std::string, Value>> notices_;
};

}  // namespace platform::media::testing
