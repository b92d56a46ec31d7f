/*
 * Checks the query and URL of the update request: token, serial, random fraction and language
 * number. A test sets the program-wide strSerial and intLanguage and the environment variables,
 * calls BuildRequestQuery or RequestUrl, and has Parse split the result into a Query. The token
 * tests gather tokens and the bytes expected behind them in two parallel lists, then get all the
 * reference digests in one call. Since that state is shared by the whole program, the tests rely
 * on the Request fixture to reset it around each of them.
 */
#include "WebDownload.h"
#include "build_settings.h"
#include "frmMainWatch.h"
#include "program_state.h"

#include "environment.h"
#include "reference_md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <locale.h>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

using updater::BuildRequestQuery;

namespace {

constexpr const char* kTestSalt = "Test-Salt-0123456789abc";

struct Query {
    std::string token;
    std::string serial;
    std::string random;
    std::string language;
};

// Matches the whole query, so a missing, extra or reordered key fails here. The values come back
// as sent, with the serial still percent-escaped. A mismatch is recorded as a non-fatal failure
// and gives an empty Query, so the calling test runs on.
Query Parse(const std::string& query)
{
    static const std::regex shape("z=([0-9A-F]{32})&s=([^&]*)&b=([^&]*)&o=(-?[0-9]+)");
    std::smatch match;
    if (!std::regex_match(query, match, shape)) {
        ADD_FAILURE() << "not a request query: " << query;
        return {};
    }
    return {match[1], match[2], match[3], match[4]};
}

// Each test starts from English, no overrides and the C locale's '.', and leaves the
// environment and the program-wide values as it found them.
class Request : public testing::Test {
protected:
    Request()
    {
        // The value is copied before unsetenv, which may invalidate the pointer getenv returned.
        // nullopt marks a variable that was not set, as distinct from one set to an empty text.
        for (const char* name : kVariables) {
            const char* value = std::getenv(name);
            saved_.push_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
        ::setenv("LC_ALL", "C", 1);
        updater::strSerial = "12A0523";
        updater::intLanguage = 0;
    }
    ~Request() override
    {
        // saved_ was filled in the order of kVariables, so one index serves both.
        for (std::size_t i = 0; i < std::size(kVariables); ++i) {
            if (saved_[i]) {
                ::setenv(kVariables[i], saved_[i]->c_str(), 1);
            } else {
                ::unsetenv(kVariables[i]);
            }
        }
        updater::strSerial.clear();
        updater::intLanguage = 0;
    }

    static constexpr const char* kVariables[] = {"HALVORAN_REQUEST_SALT", "HALVORAN_UPDATE_URL", "LC_ALL", "LC_NUMERIC",
                                                 "LANG"};

private:
    std::vector<std::optional<std::string>> saved_;
};

#ifndef _WIN32
// The user's separator comes from the locale here; on Windows from the regional settings,
// whose reading the platform's own tests cover.
bool LocaleInstalled(const char* name)
{
    // newlocale gives a null locale for a name the system does not have, which makes it a test for
    // an installed locale that leaves the process's own locale alone.
    const locale_t locale = ::newlocale(LC_NUMERIC_MASK, name, locale_t{});
    if (locale == locale_t{}) {
        return false;
    }
    ::freelocale(locale);
    return true;
}
#endif

TEST_F(Request, HasTheFourKeysInOrderWithAFractionBelowOne)
{
    // Seven significant digits at most, no trailing zeros, a zero before the point; very
    // small values may take an exponent.
    const std::regex fraction("0|0\\.0*([1-9]|[1-9][0-9]{0,5}[1-9])|[1-9](\\.[0-9]{0,5}[1-9])?e-[0-9]+");
    for (int i = 0; i < 20; ++i) {
        const Query query = Parse(BuildRequestQuery());
        EXPECT_EQ(query.serial, "12A0523");
        EXPECT_EQ(query.language, "0");
        // The pattern judges the text and strtod the value. So 0.05 and 5e-05 pass, while 0.50
        // fails for its trailing zero and .5 for its missing first zero.
        EXPECT_TRUE(std::regex_match(query.random, fraction)) << query.random;
        const double value = std::strtod(query.random.c_str(), nullptr);
        EXPECT_GE(value, 0.0);
        EXPECT_LT(value, 1.0);
    }
}

TEST_F(Request, RepeatsTheTokenAndSerialButNotTheRandomValue)
{
    const Query first = Parse(BuildRequestQuery());
    // A set drops repeats, so its size is the number of different values drawn.
    std::set<std::string> randoms{first.random};
    for (int i = 0; i < 10; ++i) {
        const Query next = Parse(BuildRequestQuery());
        EXPECT_EQ(next.token, first.token);
        EXPECT_EQ(next.serial, first.serial);
        randoms.insert(next.random);
    }
    // Two draws may coincide now and then; eleven may not all.
    EXPECT_GT(randoms.size(), 1u);
}

// The server recomputes the token from the serial it receives and the salt it shares.
TEST_F(Request, TokenIsTheDigestOfSerialReversedSerialAndSalt)
{
    // serial is the UTF-8 text given to the program, ansi the single bytes the digest must be
    // taken over. In the third row \xe9 stands in a literal of its own because a hex escape takes
    // in every hex digit after it, and the 1 would join it.
    const struct {
        const char* why;
        std::string serial;
        std::string ansi;
    } serials[] = {
        {"a decoded serial", "12A0523", "12A0523"},
        {"no serial: the salt alone", "", ""},
        {"reversed by character, not by UTF-8 byte", "é1ÿ€",
         "\xe9"
         "1\xff\x80"},
        {"digested before it is escaped", "a b#%&+", "a b#%&+"},
    };
    // A null environment leaves the variable unset, and the salt built into the program must then
    // be used.
    const struct {
        const char* environment;
        std::string salt;
    } salts[] = {{kTestSalt, kTestSalt}, {nullptr, updater::build::kRequestSalt}};

    std::vector<std::string> inputs;
    std::vector<std::string> tokens;
    for (const auto& salt : salts) {
        if (salt.environment != nullptr) {
            ::setenv("HALVORAN_REQUEST_SALT", salt.environment, 1);
        } else {
            ::unsetenv("HALVORAN_REQUEST_SALT");
        }
        for (const auto& serial : serials) {
            updater::strSerial = serial.serial;
            tokens.push_back(Parse(BuildRequestQuery()).token);
            // For 12A0523 the digested bytes are 12A05233250A21 followed by the salt. The ANSI
            // form is reversed because reversing UTF-8 would tear a two-byte character such as é
            // apart.
            inputs.push_back(serial.ansi + std::string(serial.ansi.rbegin(), serial.ansi.rend()) + salt.salt);
        }
    }
    const std::vector<std::string> expected = testsupport::ReferenceDigests(inputs);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        // The serials ran inside the salts, so with four serials i = 5 is serial 1 (no serial)
        // with salt 1 (the built-in one).
        EXPECT_EQ(tokens[i], expected[i]) << serials[i % std::size(serials)].why << ", salt " << i / std::size(serials);
    }
}

// A serial's character is any byte. The five bytes the published Windows-1252 table leaves out
// must reach the server as themselves, not as '?', or it answers for another unit.
TEST_F(Request, ASerialByteWithoutAPublishedCharacterIsSentAndDigestedAsItself)
{
    ::setenv("HALVORAN_REQUEST_SALT", kTestSalt, 1);
    // In encoded, the second hex pair is the character itself and the others are numbers written
    // in decimal: 0c gives 12, 05 gives 05 and 17 gives 23. The last row holds a real '?', which
    // is sent unescaped; a byte lost in conversion would look just like it.
    const struct {
        const char* encoded;
        std::string byte;
        const char* sent;
    } cases[] = {
        {"0c810517", "\x81", "12%810523"}, {"0c8d0517", "\x8d", "12%8D0523"}, {"0c8f0517", "\x8f", "12%8F0523"},
        {"0c900517", "\x90", "12%900523"}, {"0c9d0517", "\x9d", "12%9D0523"}, {"0c3f0517", "?", "12?0523"},
    };
    std::vector<std::string> inputs;
    std::vector<std::string> tokens;
    for (const auto& c : cases) {
        updater::strSerial = updater::DecodeSerial(c.encoded);
        const Query query = Parse(BuildRequestQuery());
        EXPECT_EQ(query.serial, c.sent) << c.encoded;
        tokens.push_back(query.token);
        // Built from the raw byte and not from strSerial, so a wrong decoding cannot alter the
        // expected digest along with the token.
        const std::string ansi = "12" + c.byte + "0523";
        inputs.push_back(ansi + std::string(ansi.rbegin(), ansi.rend()) + kTestSalt);
    }
    const std::vector<std::string> expected = testsupport::ReferenceDigests(inputs);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        EXPECT_EQ(tokens[i], expected[i]) << cases[i].encoded;
    }
}

TEST_F(Request, EscapesWhatAQueryValueCannotCarry)
{
    // Left as they are, '&' would end the value, '#' would end the query, '%' would start an
    // escape and '+' is often read as a space. Characters above ASCII go out as one escape each: é
    // is %E9, not the UTF-8 pair %C3%A9.
    const struct {
        const char* why;
        std::string serial;
        std::string sent;
    } cases[] = {
        {"letters and digits", "12A0523xyz", "12A0523xyz"},
        {"other printable ASCII", "-._~!$'()*,;:@/?=<>[]", "-._~!$'()*,;:@/?=<>[]"},
        {"no serial", "", ""},
        {"space", "12 A", "12%20A"},
        {"the query's own separators", "#%&+", "%23%25%26%2B"},
        {"above ASCII, by its ANSI byte", "é€ÿ", "%E9%80%FF"},
        {"control bytes", std::string("\x01\x1f\x7f", 3), "%01%1F%7F"},
    };
    for (const auto& c : cases) {
        updater::strSerial = c.serial;
        EXPECT_EQ(Parse(BuildRequestQuery()).serial, c.sent) << c.why;
    }
    updater::strSerial.clear();
    // An empty serial keeps its key, so the query still has all four in their places.
    EXPECT_NE(BuildRequestQuery().find("&s=&b="), std::string::npos);
}

TEST_F(Request, SendsTheLanguageNumberAsItIs)
{
    for (const std::int16_t language : std::initializer_list<std::int16_t>{0, 1, 2, 3, 4}) {
        updater::intLanguage = language;
        EXPECT_EQ(Parse(BuildRequestQuery()).language, std::to_string(language));
    }
}

#ifndef _WIN32
TEST_F(Request, WritesTheFractionWithTheUsersDecimalSeparator)
{
    const struct {
        const char* why;
        const char* variable;
        const char* locale;
    } settings[] = {
        {"French settings", "LC_ALL", "fr_FR.UTF-8"},
        {"Dutch settings", "LC_ALL", "nl_NL.UTF-8"},
        {"numbers alone set to French", "LC_NUMERIC", "fr_FR.UTF-8"},
    };
    // LC_ALL outranks LC_NUMERIC, which outranks LANG. LC_ALL is therefore cleared before each
    // setting, or the third row would have no effect, and LANG is set to C so that only the
    // variable under test can bring in the comma.
    for (const auto& setting : settings) {
        if (!LocaleInstalled(setting.locale)) {
            GTEST_SKIP() << setting.locale << " is not installed; scripts/install-deps installs it";
        }
        ::unsetenv("LC_ALL");
        ::setenv("LANG", "C", 1);
        ::setenv(setting.variable, setting.locale, 1);
        // A draw such as 0 or 3e-05 has no separator at all, so a comma is asked for once in ten
        // draws, while a point is wrong in any of them.
        bool sawComma = false;
        for (int i = 0; i < 10; ++i) {
            const std::string random = Parse(BuildRequestQuery()).random;
            EXPECT_EQ(random.find('.'), std::string::npos) << setting.why << ": " << random;
            sawComma = sawComma || random.find(',') != std::string::npos;
        }
        EXPECT_TRUE(sawComma) << setting.why;
        ::unsetenv(setting.variable);
    }
}
#endif

TEST_F(Request, UrlIsTheAddressThePathAndTheQuery)
{
    const struct {
        const char* environment;
        std::string address;
    } cases[] = {
        {"http://127.0.0.1:8080/test/", "http://127.0.0.1:8080/test"},
        {"http://127.0.0.1:8080//", "http://127.0.0.1:8080"},
        {"http://example.invalid", "http://example.invalid"},
    };
    for (const auto& c : cases) {
        ::setenv("HALVORAN_UPDATE_URL", c.environment, 1);
        EXPECT_EQ(updater::UpdateCheckAddress(), c.address);
        const std::string url = updater::RequestUrl();
        const std::string start = c.address + "/HalvoranCheck.cfm?";
        // Fatal on purpose: with a shorter URL the substr below would throw. The Parse after it is
        // called only for the failure it records.
        ASSERT_EQ(url.substr(0, start.size()), start);
        Parse(url.substr(start.size()));
    }

    ::unsetenv("HALVORAN_UPDATE_URL");
    std::string built = updater::build::kUpdateCheckAddress;
    // The built-in address may end in slashes or not; they are cut here as the program must cut
    // them, so the test holds for either setting.
    while (!built.empty() && built.back() == '/') {
        built.pop_back();
    }
    EXPECT_EQ(updater::UpdateCheckAddress(), built);
}

TEST_F(Request, NeverCarriesTheSalt)
{
    for (const char* salt : {kTestSalt, static_cast<const char*>(nullptr)}) {
        if (salt != nullptr) {
            ::setenv("HALVORAN_REQUEST_SALT", salt, 1);
        } else {
            ::unsetenv("HALVORAN_REQUEST_SALT");
        }
        const std::string used = salt != nullptr ? salt : updater::build::kRequestSalt;
        // Without a serial the token is the digest of the salt alone, the case in which a skipped
        // digest would put the bare salt into the URL.
        for (const char* serial : {"12A0523", ""}) {
            updater::strSerial = serial;
            const std::string url = updater::RequestUrl();
            EXPECT_EQ(url.find(used), std::string::npos) << url;
        }
    }
}

} // namespace
