#pragma once
// The mediation ad server: the banner and interstitial requests of the ad
// layer, answered from a script.
//
// Routes (service "mediation"):
//   POST /fam/iPhoneGetAd.php   a form; every request is kept (its fields in
//         the order sent) and answered with the next scripted answer, or,
//         when the script is empty, with the chooser's answer (a scenario's
//         rotation), else with the standing answer (an "error" ad unless a
//         test sets another)
//   GET  /fam/image/good.png    a small PNG, for image-view ads
//   GET  /fam/image/broken.png  bytes that are no image
//   GET  /fam/image/<other>     404
//
// Answers are sent as a server sends them: the document alone, no white
// space around the elements, markup escaped. A scripted answer may wait
// (real seconds: keep them short) or stall until the test releases stalls.
// The builders below make the documents the ad layer reads.

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sim {

struct MediationAnswer {
    std::string body;  // the XML document ("" for an empty answer)
    int status = 200;
    double delaySeconds = 0;
    bool stall = false;

    static MediationAnswer With(std::string body, int status = 200) {
        MediationAnswer answer;
        answer.body = std::move(body);
        answer.status = status;
        return answer;
    }
    MediationAnswer& delayed(double seconds) {
        delaySeconds = seconds;
        return *this;
    }
    MediationAnswer& stalled() {
        stall = true;
        return *this;
    }
};

struct MediationState {
    using Fields = std::vector<std::pair<std::string, std::string>>;

    mutable std::mutex mutex;
    std::vector<Fields> requests;          // guarded by mutex; decoded form fields, in arrival order
    std::deque<MediationAnswer> script;    // guarded by mutex; taken from the front
    MediationAnswer standing = MediationAnswer::With(ErrorAd());  // guarded by mutex; when the script is empty
    // Guarded by mutex (it runs under it: it must not call back into the
    // state); asked when the script is empty, nothing: the standing answer.
    using Chooser = std::function<std::optional<MediationAnswer>(const Fields& request)>;
    Chooser chooser;

    // --- script (any thread) ---
    void push(MediationAnswer answer) {
        std::lock_guard lock(mutex);
        script.push_back(std::move(answer));
    }
    void setStanding(MediationAnswer answer) {
        std::lock_guard lock(mutex);
        standing = std::move(answer);
    }
    void setChooser(Chooser choose) {
        std::lock_guard lock(mutex);
        chooser = std::move(choose);
    }
    std::size_t requestCount() const {
        std::lock_guard lock(mutex);
        return requests.size();
    }
    // The fields of request `index` (0 = first), empty when there is none.
    Fields request(std::size_t index) const {
        std::lock_guard lock(mutex);
        return index < requests.size() ? requests[index] : Fields{};
    }
    // The first value of `name` in request `index`.
    std::optional<std::string> field(std::size_t index, const std::string& name) const;

    // --- answer documents ---
    struct Ad {
        std::string type;  // "html", "text", "image", "imageview", "javascript", "sdkcall", "custom", "error"
        std::optional<std::string> source;
        std::optional<std::string> uiimageview;  // attribute text
        std::optional<std::string> xhtml;
        std::optional<std::string> clickurl;
        std::vector<std::string> pixels;
        std::optional<std::string> text;
        std::optional<std::string> imageURL;

        explicit Ad(std::string type) : type(std::move(type)) {}
        Ad& withSource(std::string v) { return set(source, std::move(v)); }
        Ad& withUIImageView(std::string v) { return set(uiimageview, std::move(v)); }
        Ad& withXhtml(std::string v) { return set(xhtml, std::move(v)); }
        Ad& withClickURL(std::string v) { return set(clickurl, std::move(v)); }
        Ad& withText(std::string v) { return set(text, std::move(v)); }
        Ad& withImageURL(std::string v) { return set(imageURL, std::move(v)); }
        Ad& withPixels(std::vector<std::string> v) {
            pixels = std::move(v);
            return *this;
        }
        // The document.
        std::string document() const { return Document(*this); }

    private:
        Ad& set(std::optional<std::string>& field, std::string v) {
            field = std::move(v);
            return *this;
        }
    };
    static std::string Document(const Ad& ad);
    static std::string ErrorAd() { return Ad("error").document(); }
    // A hand-off to an ad network: an "sdkcall" ad whose markup is one sdkcall
    // element with these attributes, in this order.
    using Attributes = std::vector<std::pair<std::string, std::string>>;
    static std::string SdkCallMarkup(const Attributes& attributes);
    static std::string SdkCallAd(const Attributes& attributes, std::vector<std::string> pixels = {}) {
        return Ad("sdkcall").withXhtml(SdkCallMarkup(attributes)).withPixels(std::move(pixels)).document();
    }
    static std::string HtmlAd(const std::string& html, const std::string& clickURL,
                              std::vector<std::string> pixels = {}) {
        return Ad("html").withXhtml(html).withClickURL(clickURL).withPixels(std::move(pixels)).document();
    }
};

}  // namespace sim
