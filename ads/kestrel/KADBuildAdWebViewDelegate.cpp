#include "ads/kestrel/KADBuildAdWebViewDelegate.h"

#include "ads/kestrel/KADObjectPrivate.h"

namespace ads::kestrel {

void KADBuildAdWebViewDelegate::webViewDidFinishLoad(platform::web::WebView& webView) {
    KADWebViewDelegate::webViewDidFinishLoad(webView);
    if (auto core = core_.lock()) core->buildAdWebViewDidFinishLoad();
}

}  // namespace ads::kestrel
