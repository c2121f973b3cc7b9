// The digest, Base64 and token helpers under the signing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "social/oauth/OABase64.h"
#include "social/oauth/OAHMAC_SHA1SignatureProvider.h"
#include "social/oauth/OAHmacSha1.h"
#include "social/oauth/OAToken.h"

using social::OAToken;

namespace {

// Takes the key first and the text second, the reverse of hmac_sha1(), and gives the 20-byte
// digest as 40 lower-case hex digits. Lengths are passed explicitly, so neither input needs a
// terminating zero.
std::string hmacHex(const std::string& key, const std::string& text) {
    unsigned char digest[social::kSHA1DigestLength];
    social::hmac_sha1(reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                      reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
    return platform::Data(digest, sizeof digest).hexString();
}

TEST(OAuthDigest, HmacSha1PublishedVectors) {
    // RFC 2202 test cases 1, 2, 6 (a key longer than the 64-byte block).
    EXPECT_EQ(hmacHex(std::string(20, '\x0b'), "Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00");
    EXPECT_EQ(hmacHex("Jefe", "what do ya want for nothing?"), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
    // HMAC replaces a key longer than the block by its own digest, a branch that the 20-byte and
    // 4-byte keys above do not reach.
    EXPECT_EQ(hmacHex(std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First"),
              "aa4ae5e15272d00e95705637ce8a3b55ed402112");
    // Empty key and text are allowed.
    EXPECT_EQ(hmacHex("", ""), "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d");
}

TEST(OAuthDigest, ProviderIsBase64OfTheDigest) {
    social::OAHMAC_SHA1SignatureProvider provider;
    EXPECT_EQ(provider.name(), "HMAC-SHA1");
    // The text comes first here and the secret second, unlike in hmacHex(). The inputs are those
    // of the second vector above, so the result is the Base64 form of that digest.
    const std::string signature = provider.signClearText("what do ya want for nothing?", "Jefe");
    EXPECT_EQ(signature, "7/zfauXrL6LSdBbV8YTfnCWafHk=");
    // Twenty bytes are six groups of three and two bytes over: seven groups of four characters,
    // the last one padded with a single "=".
    EXPECT_EQ(signature.size(), 28u);
}

TEST(OAuthBase64, EstimateAndLineBreaks) {
    struct Case {
        std::size_t in, out;
    };
    // The estimate is four characters for each started group of three bytes, plus two for the CR
    // LF after each full line of 72. So 51 bytes give 68 and no break, 53 give 72 + 2 = 74, and
    // 108 give 144 + 4 = 148, with a break after the last line too.
    for (Case c : {Case{0, 0}, Case{1, 4}, Case{3, 4}, Case{20, 28}, Case{51, 68}, Case{53, 74}, Case{54, 74}, Case{57, 78},
                   Case{108, 148}}) {
        EXPECT_EQ(social::EstimateBas64EncodedDataSize(c.in), c.out) << c.in;
    }

    std::vector<unsigned char> bytes(57);
    // The cast keeps the low eight bits, so the values wrap from i = 37 on, where 259 becomes 3.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7);
    // The reference text has no line breaks: 57 bytes make 76 characters.
    const std::string plain = platform::Base64Encode(std::string_view(reinterpret_cast<char*>(bytes.data()), 57));

    char out[100];
    // The length goes in as the buffer's capacity and comes out as the number of characters
    // written, so it is set again before each call.
    std::size_t length = sizeof out;
    ASSERT_TRUE(social::Base64EncodeData(bytes.data(), 54, out, &length));
    ASSERT_EQ(length, 74u);  // 72 characters and CR LF
    EXPECT_EQ(std::string(out, 72), plain.substr(0, 72));
    EXPECT_EQ(std::string(out + 72, 2), "\r\n");

    length = sizeof out;
    ASSERT_TRUE(social::Base64EncodeData(bytes.data(), 57, out, &length));
    ASSERT_EQ(length, 78u);
    EXPECT_EQ(std::string(out, length), plain.substr(0, 72) + "\r\n" + plain.substr(72));

    length = 20;
    ASSERT_TRUE(social::Base64EncodeData(bytes.data(), 14, out, &length));  // exactly the estimate
    EXPECT_EQ(length, 20u);

    // A buffer below the estimate: false, nothing written, length kept.
    char small[27];
    // "#" is not a Base64 character, so a single byte written by the refused call would show. The
    // buffer is one short of the 28 that 20 bytes need.
    std::fill(std::begin(small), std::end(small), '#');
    length = sizeof small;
    EXPECT_FALSE(social::Base64EncodeData(bytes.data(), 20, small, &length));
    EXPECT_EQ(length, sizeof small);
    EXPECT_EQ(std::string(small, sizeof small), std::string(sizeof small, '#'));

    length = 28;
    ASSERT_TRUE(social::Base64EncodeData(bytes.data(), 20, out, &length));
    EXPECT_EQ(length, 28u);
    EXPECT_EQ(out[27], '=');
    EXPECT_NE(out[26], '=');
}

TEST(OAuthToken, FromHTTPResponseBody) {
    // The verifier's value contains a "=" of its own and stays whole, as only the first one splits
    // the pair; "junk" has none and is skipped.
    OAToken token = OAToken::fromHTTPResponseBody(
        "oauth_token=817855-Zjj1rJPCYukemMBrkvQpUJo49MNm4djd3CYW4dLhxn&oauth_token_secret=J6zix3FfA9L%2Bx&"
        "user_id=819797&screen_name=episod&oauth_verifier=v=1&junk");
    EXPECT_EQ(token.key(), "817855-Zjj1rJPCYukemMBrkvQpUJo49MNm4djd3CYW4dLhxn");
    EXPECT_EQ(token.secret(), "J6zix3FfA9L%2Bx");  // as it stands, not decoded
    EXPECT_EQ(token.pin(), "v=1");

    OAToken empty = OAToken::fromHTTPResponseBody("");
    EXPECT_EQ(empty, OAToken());
    EXPECT_TRUE(empty.key().empty());
    EXPECT_TRUE(empty.secret().empty());
    EXPECT_TRUE(empty.pin().empty());
}

TEST(OAuthToken, UserDefaultsRoundTrip) {
    EXPECT_FALSE(OAToken::fromUserDefaults("Warbler", "App"));
    OAToken("k1", "s1").storeInUserDefaults("Warbler", "App");
    // Reading the raw keys pins their text: with another format, tokens that are already stored
    // would no longer be found.
    EXPECT_EQ(platform::UserDefaults::standard().stringForKey("OAUTH_App_Warbler_KEY"), "k1");
    EXPECT_EQ(platform::UserDefaults::standard().stringForKey("OAUTH_App_Warbler_SECRET"), "s1");

    platform::UserDefaults::resetStandard();  // as after a restart
    // After the reset the token has to come from what storeInUserDefaults() had written out, not
    // from the old object's memory.
    std::optional<OAToken> token = OAToken::fromUserDefaults("Warbler", "App");
    ASSERT_TRUE(token);
    EXPECT_EQ(*token, OAToken("k1", "s1"));

    // The key is still stored, so this shows that half a pair gives no token, rather than one with
    // an empty secret.
    platform::UserDefaults::standard().removeObjectForKey("OAUTH_App_Warbler_SECRET");
    EXPECT_FALSE(OAToken::fromUserDefaults("Warbler", "App"));
}

}  // namespace
