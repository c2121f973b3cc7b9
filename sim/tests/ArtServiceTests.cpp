// The simulated pictures: every address under /art/ that the guide and the
// streams name answers a PNG of its own, the same one each time.

#include <gtest/gtest.h>

#include <zlib.h>

#include <string>

#include "platform/net/URLConnection.h"
#include "sim/ArtService.h"
#include "sim/Server.h"
#include "platform/testing/Pump.h"

using namespace platform;
using namespace platform::net;

namespace {

// Reads four bytes, highest first, as PNG stores its numbers: 00 00 01 00 gives 256. The cast
// keeps bytes from 0x80 up from being sign-extended into the higher bits. The caller must make
// sure that at + 4 does not pass the end.
std::uint32_t Read32(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    return v;
}

class ArtServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.installService("art"));
        ASSERT_TRUE(server.start());
    }
    struct Answer {
        int status = 0;
        std::string type;
        std::string body;
    };
    Answer get(std::string_view path) {
        // The worker fills these by reference, and they are read only once OnWorker has returned
        // its result. A request without a body gives an empty string.
        URLResponse response;
        Error error;
        auto body = platform::testing::OnWorker([&] { return URLConnection::sendSynchronousRequest(URLRequest(server.url(path)), &response, &error); });
        return {response.statusCode(), response.allHeaderFields().get("Content-Type"),
                body ? body->toString() : std::string()};
    }
    sim::Server server;
};

TEST_F(ArtServiceTest, EveryNamedAddressAnswersItsOwnPicture) {
    const char* paths[] = {"/art/stations/WTAV.png", "/art/banners/WTAV.png", "/art/live/song3.jpg",
                           "/art/live/song3.jpg.jpg", "/art/albums/7001.png"};
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        auto answer = get(path);
        ASSERT_EQ(answer.status, 200);
        // The ".jpg" addresses are held to this too: the type follows the bytes sent, not the
        // name.
        EXPECT_EQ(answer.type, "image/png");
        // 33 bytes are the 8-byte signature and the whole header chunk (4 length, 4 type, 13 data,
        // 4 check sum), so the fixed offsets below can be read.
        ASSERT_GT(answer.body.size(), 33u);
        EXPECT_EQ(answer.body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        EXPECT_EQ(answer.body.substr(12, 4), "IHDR");
        // The width follows the signature, the chunk length and the type, 8 + 4 + 4 = 16; the
        // height is at 20.
        EXPECT_EQ(Read32(answer.body, 16), std::uint32_t(sim::ArtService::kSide));
        EXPECT_EQ(Read32(answer.body, 20), std::uint32_t(sim::ArtService::kSide));
        // Every chunk's check sum holds, up to the end chunk.
        std::size_t at = 8;
        std::string last;
        while (at + 12 <= answer.body.size()) {
            const std::uint32_t length = Read32(answer.body, at);
            // Must stop the test here, as a length running past the end would make the reads below
            // go out of range.
            ASSERT_LE(at + 12 + length, answer.body.size());
            const std::string typeAndData = answer.body.substr(at + 4, 4 + length);
            // A PNG check sum covers the type and the data but not the length field.
            EXPECT_EQ(Read32(answer.body, at + 8 + length),
                      crc32(0, reinterpret_cast<const Bytef*>(typeAndData.data()), uInt(typeAndData.size())));
            last = typeAndData.substr(0, 4);
            at += 12 + length;
        }
        EXPECT_EQ(last, "IEND");
        // Nothing may follow the end chunk, not even a few bytes too short to be a chunk.
        EXPECT_EQ(at, answer.body.size());
        EXPECT_EQ(get(path).body, answer.body) << "the same address gives the same picture";
    }
    EXPECT_NE(sim::ArtService::Colour("/art/stations/WTAV.png"), sim::ArtService::Colour("/art/stations/KTAV.png"));
}

TEST_F(ArtServiceTest, NoNameIsNotFound) {
    EXPECT_EQ(get("/art/").status, 404);
    EXPECT_EQ(get("/art").status, 404);
}

}  // namespace
