/*
 * Turns base64 text compiled into the program into button images at half their pixel size. The
 * three accessors each pass their own constant through createImageFromEncoding(), which goes from
 * text to bytes, from bytes to picture and from picture to scaled picture, and gives null as soon
 * as decoding the text or the picture fails. Each accessor keeps what it got in a function-local
 * static, so the decoding cost is paid once per picture and later calls hand out the same object.
 */
#include "ads/kestrel/KADIntrinsicImages.h"

#include <cmath>

#include "ads/kestrel/KTKStringEncoding.h"
#include "platform/foundation/MainThreadCheck.h"

namespace ads::kestrel {

namespace {

// A white cross on a dark disc, 50 x 50 pixels.
constexpr std::string_view kCloseButton =
    "iVBORw0KGgoAAAANSUhEUgAAADIAAAAyCAYAAAAeP4ixAAAABGdBTUEAALGPC/xhBQAAACBjSFJNAAB6JgAAgIQAAPoAAACA"
    "6AAAdTAAAOpgAAA6mAAAF3CculE8AAAABmJLR0QA/wD/AP+gvaeTAAAAB3RJTUUH6gwNDikBdU4l7wAABb9JREFUaN7tmk1s"
    "E0cUx/9jkrVNlULLwQcqLNnYjoSIBCRNBAfSqgJRiVRq1VMxLUS5eflQwZHiM+LQVkA3PbmJWzs9kSLVPqBgROmhggiL0CCE"
    "12ksJYKDD7QU1PiDKNMDu+kyu94PZ51Q1P/Nbz78fnozszPzBvhf/4pS6qCU7qWUCpTSBWpOZan+3rX2H5TS7ZTSlEnHjTRG"
    "Kd2+2gA7KKV3bAJgNUUp3WHVJ2IR4A0AXwM4pFevUCiUJicnH+bz+celUqlSrVaXnE6nw+PxuNrb2zd2d3dvDgaDHoO/GwNw"
    "jBDyp60g0li+Xq88Ho/fOnfunHj//v0Fs3329PRsOHr0qG9gYKBLp9o7hJDrRn0ZglBKAeA4gPNsWaVSeRaJRLKJROLB0tKS"
    "Wf811d/f/5YgCO+53W5Oo/gEgAuE1HdXF0SC+ALAKbYsFotdO3v27O9SHVu0bt06Mjg46D9z5sy7GsVfAThVD6YuSD2Iubm5"
    "R/v3778siqLpIWRVgUDAnc1m3/d6vZtYGELIKa02Dp3+jrMQmUzmXiAQuNRMCACYmZkpB4PBS5lM5h5T9Dml9LhWG82IUEp7"
    "AfystKVSqduHDx/ONRNAS8lksjMcDu9kzL2EkF90QaQl9g+lLZPJ3Ovr6/t1tSFkpdPpPQcPHtzGmN9ULs1aICkovhPz8/OP"
    "AoHApVqtZt+stqjW1lYyMzPzITNnxgghYU0Q6Yt6W2kLhUJjhUKhqXPCjEKh0Pp8Ps9+iHcSQqYAxWSXVqlRZa1YLHbNDITP"
    "53MLgtDRiIOCIHT4fD63UT1RFBdisdg1xpyQl//liEgbtmn5d6VSqbW1tX2/uLioO6R8Pp97dnY2DADDw8M3eZ6fhkkJgtAR"
    "iUR6AMDv96eKxWJZr35LSwt58uTJp8xHs4MQcle5/A4qG0UikatWIKQ2PWYjo4QAgNnZ2bBRZBYXFynP81cZc3Q5IpTS9QD+"
    "VpY6nc643gRnIZQyigwLoZRRZDiOI9VqdYAxvyZH5G2lNR6P3zJapU6ePBmoV6YXGT0Io34BoFar0Xg8fosxd8kgHymto6Oj"
    "RRiI5/np4eHhm1ZgjCDMzrFEIsH697E8tMoAXLLVaFg14pxdEIDm8CrLIMtOFwqFUigU+slMh2ZhcrncXGdnp9cOCFmiKH6g"
    "PJypNo2Tk5MPrXQIGA8zuyG0/FSB5PP5x1Y7NQNjJ4SWnyqQUqlUaaRjqzArgdDyUwVSrVZXdGbleX46l8vN6dXJ5XJzK4EA"
    "gEql8oKfKhCn0+kw351agiB06M0J4PmcaXRvJsvlcr3gp8ppj8fjMt+dGkJv9VLKynZGS6yfKpD29vaNzYawA4b1UwXS3d29"
    "2W4IvTnTKAzrpwyyvAIEg0EPx3GmL+7MfLG7uromrG5n9MRxHGFuKssyyLfKirt27XrdLgh5dWpkb1ZPGv6NyCA/Kq1Hjhzx"
    "2Qkhyy4YDf/GX63zCCFkAc9vv5cVDod1J32xWCz7/f6UVQigfmTMHHc1/BojhCzondmftbW1ffeyndmfPn36mcvlalWYVWf2"
    "uwDuyD9cLldrNBr1GzkjR6aRvZMcGTMQABCNRv0MxG+S36/gvRYASMYflLYrV64csPJdaYY4jiMTExMHGPOYDKECkcQrf3i9"
    "3k0XL17cvZYg4+PjuzVSDMeUP1Qg0sVwr9LW19e3LZlMdq4FRDKZ7NS4wO5lc4uaW3bpyv6E0hYOh3em0+k9LS0tqzLMHA4H"
    "SafTezRSCifYlALQYMZq3759l5u5AASDwfXZbPbAli1b2OH0JYDTWum3uocoqfJpqfGyvF7vJlEUDw0NDW1tBsTQ0NBWURQP"
    "WYEATKanpXTXedYuZ3VHRkYerBTAKKtLCLmg197WPHsikSjeuHHjL7N9rmqenYHZAOAbAJ/o1VuLlw8NSXqLMvUyvUVZKdB/"
    "+3WQBlArpbSXPn9/VTbpuK3vtf4B0XjrMh5HpqgAAAAldEVYdGRhdGU6Y3JlYXRlADIwMjYtMTItMTNUMTQ6NDE6MDErMDA6"
    "MDBlCuacAAAAJXRFWHRkYXRlOm1vZGlmeQAyMDI2LTEyLTEzVDE0OjQxOjAxKzAwOjAwFFdeIAAAAABJRU5ErkJggg==";

// A white arrow to the left, 54 x 54 pixels.
constexpr std::string_view kBackButton =
    "iVBORw0KGgoAAAANSUhEUgAAADYAAAA2CAYAAACMRWrdAAAABGdBTUEAALGPC/xhBQAAACBjSFJNAAB6JgAAgIQAAPoAAACA"
    "6AAAdTAAAOpgAAA6mAAAF3CculE8AAAABmJLR0QA/wD/AP+gvaeTAAAAB3RJTUUH6gwNDikC7Ed0VQAAAVxJREFUaN7t2S9O"
    "BDEYhvG3y59ASBAYBGoVah0OiSFZi8WiQYPmAByAA6BJ1oDcC3ADEg6AxjwYSEgzkJlOy1fK95zg+026nZ1W8jzP8zzP8yQB"
    "hwDWc+QE7QJ3fGQ9Tw7QCnBGlPVcY1EHwCsdWc+WCtoBbvkh6xmHgibAKT2ynnUIagY890H9CRiwDdz0BVUPAwJwMhRUNQzY"
    "B55SUdXBgC3gegxoDGy1AEiS5pLuLR/sJDNqKmlpjcoJ2gAucyy7apYicCTpwfrhxiUvRWAPWNSISoIBa8C5pBdJx9aA70pZ"
    "im/WQ/cpZSmuS7qwHrxYn7+xUjvh2F0xZAAW3xVDCIPnHP2CDiE8StqUdFUSZxowBZY1LMUSOAHz5mBfgKb/7n8D2Nb3WIRr"
    "7ws6ArZ15tEBbOuUKsK1d64YAds6Ce4AtnV2H+Hau22JgG3dj3UA27rR9DzP87z/3jsQ6BytoDDKgAAAACV0RVh0ZGF0ZTpj"
    "cmVhdGUAMjAyNi0xMi0xM1QxNDo0MTowMSswMDowMGUK5pwAAAAldEVYdGRhdGU6bW9kaWZ5ADIwMjYtMTItMTNUMTQ6NDE6"
    "MDErMDA6MDAUV14gAAAAAElFTkSuQmCC";

// A white arrow to the right, 54 x 54 pixels.
constexpr std::string_view kForwardButton =
    "iVBORw0KGgoAAAANSUhEUgAAADYAAAA2CAYAAACMRWrdAAAABGdBTUEAALGPC/xhBQAAACBjSFJNAAB6JgAAgIQAAPoAAACA"
    "6AAAdTAAAOpgAAA6mAAAF3CculE8AAAABmJLR0QA/wD/AP+gvaeTAAAAB3RJTUUH6gwNDikDm0BEwwAAAUNJREFUaN7tma1K"
    "RkEQht/1D0UwWAwmk8lmsxoEjVabmDVr/i7AC/ACzIoGjd6AdyBo9w4egywIn6DnOzvMMszTB96HHebsmZWSJEmSJEm6h2/2"
    "vHNYiQHcAhveeSzEKmfAvHcuCzGAT2DXO5uFWOUGWPfOaCFWOQHmvLNaiAG8ATveeS3EKtfAmnduC7HKMVC881uIAbwC294O"
    "FmKVCbDq7WIhVjkEmubrZRTfSXoBtryDtD6xn1wCy2PzzTydaN070+yXUp5nLe6lFX/jCXgANqOJSdKBpHfgHFgcUthzK06H"
    "LeXfeXs/scqFpKUhBQveif/gUdJpKeVjaGHPYuGm4pWklTFSozD4MDe9efTSikeS7gcMPTsanVK4233I/7Fwf9Dhdh4ht1Th"
    "9orhNsEhd/fhXltCvo/Fe9FMkiRJksSOL4pDslEIPXXKAAAAJXRFWHRkYXRlOmNyZWF0ZQAyMDI2LTEyLTEzVDE0OjQxOjAz"
    "KzAwOjAw8pX3tQAAACV0RVh0ZGF0ZTptb2RpZnkAMjAyNi0xMi0xM1QxNDo0MTowMyswMDowMIPITwkAAAAASUVORK5CYII=";

}  // namespace

// Keeps nothing itself: calling it directly decodes again and gives a new result, while the
// accessors below add the keeping. A picture 50 pixels wide comes out 25 wide and one of 54 comes
// out 27. An odd 51 would give 25.5, which std::round takes up to 26, so the size stays a whole
// number.
std::shared_ptr<platform::ui::Image> KADIntrinsicImages::createImageFromEncoding(std::string_view base64) {
    // The standard alphabet is needed here, as the texts contain "+" and "/", which the web-safe
    // alphabet replaces with "-" and "_". The quoted pieces of each constant are joined by the
    // compiler with nothing between them, so the decoder sees one unbroken text.
    const auto bytes = KTKStringEncoding::rfc4648Base64StringEncoding().decode(base64);
    if (!bytes) return nullptr;
    // Has to be a named local: it then lasts until the function returns and spans both the reading
    // and the scaling below, whereas an unnamed temporary would end at its own semicolon.
    const platform::ScopedOwnResourceRead own;  // built into the program, not sent by a server
    auto image = platform::ui::Image::imageWithData(*bytes);
    // Text can be valid base64 and still not hold a readable picture, so this second check is
    // needed before the image's sizes are asked for.
    if (!image) return nullptr;
    // Drawn at double resolution: shown at half its pixels.
    return image->scaledToSize({std::round(image->pixelWidth() * 0.5), std::round(image->pixelHeight() * 0.5)});
}

// Returns a copy of the kept pointer, not of the picture. Every caller shares one image, so a
// change made through one pointer would show wherever the button is used, and the image stays
// alive after callers let go of theirs.
std::shared_ptr<platform::ui::Image> KADIntrinsicImages::closeButton() {
    // The initialiser runs on the first call only. A null result is kept just like a picture, so a
    // failed decode is not tried again and callers have to cope with null each time.
    static const auto image = createImageFromEncoding(kCloseButton);
    return image;
}

// Has a static of its own, so asking for this arrow decodes neither the close button nor the
// forward arrow.
std::shared_ptr<platform::ui::Image> KADIntrinsicImages::browserBackButton() {
    static const auto image = createImageFromEncoding(kBackButton);
    return image;
}

// Decoded from its own text and not made by mirroring the back arrow, so a new design has to be
// put into both constants.
std::shared_ptr<platform::ui::Image> KADIntrinsicImages::browserForwardButton() {
    static const auto image = createImageFromEncoding(kForwardButton);
    return image;
}

}  // namespace ads::kestrel
