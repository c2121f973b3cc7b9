#pragma once
// The bytes of a page, a script or a stylesheet turned into the UTF-8 text
// that the tokenizer, the script engine and the layout work on. Pages are
// written in many encodings and often say so wrongly; a byte that is no
// character must cost that character only, never the page (the script
// engine refuses text that is not UTF-8, and the page would draw nothing).
//
// Which encoding: a byte-order mark first, then the charset the HTTP answer
// names, then (HTML only) a <meta charset> or <meta http-equiv
// content-type> within the first 1024 bytes, else UTF-8. Labels are read as
// browsers read them ("iso-8859-1", "latin1" and "us-ascii" are
// windows-1252); a label no converter knows falls back to UTF-8. Whatever
// does not decode becomes U+FFFD.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::web {

class PageText {
public:
    // Text longer than this is decoded off the main thread (each call
    // asserts it, AssertOffMainThread): its cost grows with the text, which
    // a server or an ad network chooses.
    static constexpr std::size_t kMainThreadLength = 16u * 1024;
    // A whole document (`isHTML`: look for <meta> as well).
    static std::string decodeDocument(std::string_view bytes, std::string_view headerCharset, bool isHTML);
    // A script or stylesheet: its byte-order mark, else the header's charset,
    // else UTF-8.
    static std::string decodeResource(std::string_view bytes, std::string_view headerCharset);
    // Text given to the view as a string: kept when it is UTF-8 already, else
    // decoded as a document without a header.
    static std::string fromString(std::string_view html);

    // The charset a <meta> element in the first 1024 bytes declares,
    // lower-cased; "" when none does.
    static std::string metaCharset(std::string_view bytes);
    // `bytes` in `charset` (a label as written) as UTF-8; unknown labels are UTF-8.
    static std::string decode(std::string_view bytes, std::string_view charset);
};

}  // namespace platform::web
