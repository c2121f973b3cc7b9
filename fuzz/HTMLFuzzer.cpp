// The HTML tokenizer, entity decoding and the document reader on any text.

#include "fuzz/FuzzInput.h"
#include "platform/web/HTMLDocument.h"
#include "platform/web/HTMLTokenizer.h"

using namespace platform::web;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view html = fuzz::text(data, size);
    HTMLTokenizer::tokenize(html);
    HTMLTokenizer::decodeEntities(html);
    HTMLDocument::parse(html);
    return 0;
}
