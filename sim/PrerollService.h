#pragma once
// The ad server behind the stations' preroll and banner tags.
//
// Every station of the guide carries two tags in its station information
// (see GuideService): a preroll tag PrerollTag() and a banner tag
// BannerTag(), whole addresses of this service whose parameters follow ";".
//
// Routes (service "preroll"):
//   GET /adserver/pfadx/<unit>;...;kw=mobile;sz=320x240;tile=...   the video ad
//         description: impression and click-through addresses (the player's
//         own with id "myadsever", another one beside each), a high and a
//         low media file, and the companion banner tag after "DARTTag".
//         404 unless the request asks for the mobile keyword and the 320x240 size.
//   GET /adserver/adj/<unit>;sz=<W>x<H>;...   a banner: "creativead" (the
//         picture, named after the unit and the size) and "creativeclickthru"
//   GET /adserver/impression/<unit>           200, counted as an impression
//   GET /adserver/creative/..., /adserver/click/...   200

#include <string>

namespace sim {

struct GuideStation;

class PrerollService {
public:
    // "http://<host>/adserver/pfadx/tavio.station1001;sz=1x1;ord=7007;tile=1;dcmt=text/xml"
    static std::string PrerollTag(const std::string& host, const GuideStation& station);
    // "http://<host>/adserver/adj/tavio.station1001;sz=300x250;tile=3;ord=7007"
    static std::string BannerTag(const std::string& host, const GuideStation& station);
    // The ad unit of a station: "tavio.station1001".
    static std::string Unit(const GuideStation& station);
};

}  // namespace sim
