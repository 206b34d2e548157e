// FDL telegram codec: golden telegrams (worked examples computed from the formats, master 1 and
// PA slave 126), prefixes, damaged variants and round trips.

#include <gtest/gtest.h>

#include <random>

#include "drivers/profibus/telegram.h"
#include "profibus_fake_phy.h"

namespace t6420::profibus {
namespace {

using test::Hex;

struct Golden {
    const char* name;
    const char* hex;
    Telegram telegram;
};

Telegram Make(Format format, std::uint8_t da, std::uint8_t sa, std::uint8_t fc,
              std::optional<std::uint8_t> dsap = std::nullopt,
              std::optional<std::uint8_t> ssap = std::nullopt, std::vector<std::uint8_t> du = {}) {
    Telegram t;
    t.format = format;
    t.da = da;
    t.sa = sa;
    t.fc = fc;
    t.dsap = dsap;
    t.ssap = ssap;
    t.du = std::move(du);
    return t;
}

const std::vector<Golden>& Goldens() {
    static const std::vector<Golden> goldens{
        {"FdlStatusRequest", "10 7E 01 49 C8 16", Make(Format::Sd1, 126, 1, 0x49)},
        {"FdlStatusReply", "10 01 7E 00 7F 16", Make(Format::Sd1, 1, 126, 0x00)},
        {"InitiateRequest",
         "68 19 19 68 FE 81 6C 31 32 57 00 00 00 00 64 01 00 00 00 00 00 00 02 00 02 00 00 00 00 "
         "0E 16",
         Make(Format::Sd2, 126, 1, 0x6C, 0x31, 0x32,
              Hex("57 00 00 00 00 64 01 00 00 00 00 00 00 02 00 02 00 00 00 00"))},
        {"PollResourceManager", "68 05 05 68 FE 81 5C 31 32 3E 16",
         Make(Format::Sd2, 126, 1, 0x5C, 0x31, 0x32)},
        {"ResourceManagerReply", "68 09 09 68 81 FE 08 32 31 56 30 00 64 D4 16",
         Make(Format::Sd2, 1, 126, 0x08, 0x32, 0x31, Hex("56 30 00 64"))},
        {"PollConnection", "68 05 05 68 FE 81 7C 30 32 5D 16",
         Make(Format::Sd2, 126, 1, 0x7C, 0x30, 0x32)},
        {"InitiateResponse",
         "68 15 15 68 81 FE 08 32 30 57 F0 01 00 00 00 00 00 00 02 00 02 00 00 00 00 35 16",
         Make(Format::Sd2, 1, 126, 0x08, 0x32, 0x30,
              Hex("57 F0 01 00 00 00 00 00 00 02 00 02 00 00 00 00"))},
        {"ReadRequest", "68 09 09 68 FE 81 5C 30 32 5E 00 10 14 BF 16",
         Make(Format::Sd2, 126, 1, 0x5C, 0x30, 0x32, Hex("5E 00 10 14"))},
        // SD3: SAPs and data fill the fixed 8 bytes (a 2-byte write request).
        {"Sd3WriteRequest", "A2 FE 81 5C 30 32 5F 01 D5 02 00 01 75 16",
         Make(Format::Sd3, 126, 1, 0x5C, 0x30, 0x32, Hex("5F 01 D5 02 00 01"))},
        {"ShortAck", "E5", Make(Format::Sc, 0, 0, 0)},
        {"TokenToSelf", "DC 01 01", Make(Format::Sd4, 1, 1, 0)},
    };
    return goldens;
}

class GoldenTelegram : public ::testing::TestWithParam<Golden> {};

TEST_P(GoldenTelegram, EncodesToTheGoldenBytes) {
    const Golden& g = GetParam();
    EXPECT_EQ(test::ToHex(Encode(g.telegram)), test::ToHex(Hex(g.hex)));
    EXPECT_EQ(EncodedSize(g.telegram), Hex(g.hex).size());
}

TEST_P(GoldenTelegram, ParsesToTheTelegramUsingEveryByte) {
    const Golden& g = GetParam();
    std::vector<std::uint8_t> bytes = Hex(g.hex);
    bytes.push_back(0x10);  // the start of whatever follows is left alone
    const ParseResult r = ParseTelegram(bytes);
    ASSERT_EQ(r.status, ParseStatus::Complete) << DefectText(r.defect);
    EXPECT_EQ(r.used, bytes.size() - 1);
    EXPECT_EQ(r.telegram, g.telegram);
}

TEST_P(GoldenTelegram, EveryProperPrefixIsIncomplete) {
    const std::vector<std::uint8_t> bytes = Hex(GetParam().hex);
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        const ParseResult r = ParseTelegram(std::span<const std::uint8_t>(bytes.data(), n));
        EXPECT_EQ(r.status, ParseStatus::Incomplete) << "prefix of " << n << " bytes";
        EXPECT_EQ(r.used, 0U);
    }
}

TEST_P(GoldenTelegram, EverySingleBitFlipIsRejectedOrChangesTheTelegram) {
    // A flip must never yield the same telegram: either the parser refuses it (with a reason),
    // or waits for more, or the flip sits in a field the telegram carries (never for the FCS,
    // which covers them all, so such flips are rejected as well).
    const Golden& g = GetParam();
    const std::vector<std::uint8_t> good = Hex(g.hex);
    for (std::size_t i = 0; i < good.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            std::vector<std::uint8_t> bad = good;
            bad[i] ^= static_cast<std::uint8_t>(1U << bit);
            const ParseResult r = ParseTelegram(bad);
            if (g.telegram.format == Format::Sc || g.telegram.format == Format::Sd4) {
                // No check sequence: only the delimiter guards these.
                if (i == 0) {
                    EXPECT_NE(r.status, ParseStatus::Complete) << "byte " << i << " bit " << bit;
                }
                continue;
            }
            EXPECT_NE(r.status, ParseStatus::Complete) << "byte " << i << " bit " << bit;
            if (r.status == ParseStatus::Invalid) {
                EXPECT_NE(r.defect, Defect::None);
                EXPECT_GE(r.used, 1U);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Telegrams, GoldenTelegram, ::testing::ValuesIn(Goldens()),
                         [](const auto& p) { return std::string(p.param.name); });

struct Damaged {
    const char* name;
    const char* hex;
    Defect defect;
    std::size_t used;
};

class DamagedTelegram : public ::testing::TestWithParam<Damaged> {};

TEST_P(DamagedTelegram, IsInvalidWithItsReason) {
    const ParseResult r = ParseTelegram(Hex(GetParam().hex));
    EXPECT_EQ(r.status, ParseStatus::Invalid);
    EXPECT_EQ(r.defect, GetParam().defect) << DefectText(r.defect);
    EXPECT_EQ(r.used, GetParam().used);
}

INSTANTIATE_TEST_SUITE_P(
    Telegrams, DamagedTelegram,
    ::testing::Values(
        // 0x11 starts no telegram.
        Damaged{"UnknownStart", "11 7E 01 49 C8 16", Defect::UnknownStartDelimiter, 1},
        // The FCS of the FDL status request, one too high.
        Damaged{"Sd1Checksum", "10 7E 01 49 C9 16", Defect::FrameCheckMismatch, 6},
        // ED replaced by 0x17.
        Damaged{"Sd1End", "10 7E 01 49 C8 17", Defect::EndDelimiter, 6},
        // LEr 0x06 instead of 0x05: told at the third byte, before the body is awaited.
        Damaged{"LengthMismatch", "68 05 06", Defect::LengthMismatch, 1},
        // LE 3 is below the standard's 4 ...
        Damaged{"LengthTooSmall", "68 03", Defect::LengthOutOfRange, 1},
        // ... and 250 above its 249.
        Damaged{"LengthTooLarge", "68 FA", Defect::LengthOutOfRange, 1},
        // The fourth byte must repeat SD2.
        Damaged{"SecondDelimiter", "68 05 05 69", Defect::SecondDelimiter, 1},
        // SD1 whose DA announces a DSAP it has no room for (FCS fitted to the flipped byte).
        Damaged{"Sd1Extension", "10 FE 01 49 48 16", Defect::MissingSap, 6},
        // SD2 with LE 4: DA and SA both extended, but only one byte follows FC.
        Damaged{"Sd2MissingSsap", "68 04 04 68 FE 81 5C 31 0C 16", Defect::MissingSap, 10},
        // A token with an extension bit has no SAP byte to go with it.
        Damaged{"TokenExtension", "DC 81 01", Defect::MissingSap, 3}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(TelegramEncoder, RefusesFieldsTheFormatCannotCarry) {
    const std::vector<Telegram> bad{
        Make(Format::Sd1, 126, 0, 0x49, 0x31),  // SAP in SD1
        Make(Format::Sd1, 128, 0, 0x49),        // DA above 127
        Make(Format::Sd2, 126, 0, 0x5C),        // SD2 with nothing to count
        Make(Format::Sd2, 126, 0, 0x5C, 0x30, 0x32, std::vector<std::uint8_t>(245)),  // LE 250
        Make(Format::Sd3, 126, 0, 0x5C, 0x30, 0x32, Hex("5E 00 5B")),  // 7 bytes, not 8
        Make(Format::Sd4, 1, 1, 0x49),                                 // a token has no FC
        Make(Format::Sc, 1, 0, 0),                                     // SC has no address
    };
    for (const Telegram& t : bad) {
        EXPECT_FALSE(EncodedSize(t).has_value());
        EXPECT_TRUE(Encode(t).empty());
    }
    std::array<std::uint8_t, 5> small{};
    EXPECT_EQ(Encode(Make(Format::Sd1, 126, 0, 0x49), small), 0U) << "buffer too small";
}

TEST(TelegramEncoder, LongestTelegramRoundTrips) {
    // 244 data bytes + 2 SAPs: LE 249, 255 bytes on the line.
    std::vector<std::uint8_t> du(244);
    for (std::size_t i = 0; i < du.size(); ++i) {
        du[i] = static_cast<std::uint8_t>(i * 7);
    }
    const Telegram t = Make(Format::Sd2, 126, 0, 0x7C, 0x30, 0x32, du);
    const std::vector<std::uint8_t> bytes = Encode(t);
    ASSERT_EQ(bytes.size(), kMaxTelegram);
    EXPECT_EQ(bytes[1], kMaxLe);
    const ParseResult r = ParseTelegram(bytes);
    ASSERT_EQ(r.status, ParseStatus::Complete);
    EXPECT_EQ(r.telegram, t);
}

TEST(TelegramEncoder, RandomTelegramsRoundTrip) {
    std::mt19937 rng(6420);
    auto byte = [&] { return static_cast<std::uint8_t>(rng() & 0xFF); };
    for (int n = 0; n < 2000; ++n) {
        Telegram t;
        t.da = byte() & 0x7F;
        t.sa = byte() & 0x7F;
        t.fc = byte();
        if (rng() % 2 != 0) {
            t.dsap = byte();
        }
        if (rng() % 2 != 0) {
            t.ssap = byte();
        }
        const std::size_t saps = (t.dsap ? 1 : 0) + (t.ssap ? 1 : 0);
        switch (rng() % 3) {
            case 0:
                t.format = Format::Sd1;
                t.dsap.reset();
                t.ssap.reset();
                break;
            case 1:
                t.format = Format::Sd3;
                t.du.resize(kSd3DataUnit - saps);
                break;
            default:
                t.format = Format::Sd2;
                t.du.resize(1 + rng() % (kMaxDataUnit - saps));
                break;
        }
        for (auto& b : t.du) {
            b = byte();
        }
        const std::vector<std::uint8_t> bytes = Encode(t);
        ASSERT_FALSE(bytes.empty());
        const ParseResult r = ParseTelegram(bytes);
        ASSERT_EQ(r.status, ParseStatus::Complete) << DefectText(r.defect);
        EXPECT_EQ(r.used, bytes.size());
        EXPECT_EQ(r.telegram, t);
    }
}

TEST(TelegramParser, RandomBytesNeverReadPastTheInput) {
    // Under the sanitizers this also proves that no input makes the parser read out of bounds.
    std::mt19937 rng(42);
    const std::array<std::uint8_t, 5> starts{kSd1, kSd2, kSd3, kSd4, kSc};
    for (int n = 0; n < 20000; ++n) {
        std::vector<std::uint8_t> bytes(rng() % 40);
        for (auto& b : bytes) {
            b = static_cast<std::uint8_t>(rng());
        }
        if (!bytes.empty() && rng() % 2 == 0) {
            bytes[0] = starts[rng() % starts.size()];
        }
        const ParseResult r = ParseTelegram(bytes);
        EXPECT_LE(r.used, bytes.size());
        if (r.status == ParseStatus::Invalid) {
            EXPECT_NE(r.defect, Defect::None);
        }
    }
}

}  // namespace
}  // namespace t6420::profibus
