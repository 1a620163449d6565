// Settings stamped into the set-up program: what --make-setup appends reads back whole, a
// damaged or foreign trailer is refused naming the file, and a settings file beside the
// program or named by TARNWICK_SETUP_CONF comes before the stamped settings.
#include <gtest/gtest.h>

#include <string>

#include "tests/TestFiles.h"
#include "wizard/SetupSource.h"
#include "wizard/SetupTrailer.h"

namespace {

using testfiles::ReadFile;
using testfiles::WriteFile;

// The start of a program of this system, enough for --make-setup to take a file for one.
#if defined(_WIN32)
const std::string kProgram = std::string("MZ\x90\0\x03\0\0\0", 8) + "program code";
#else
// The literal is split so the hex escape \x7F cannot take the following hex letters E and F into
// itself. The explicit length 8 keeps the embedded NUL bytes.
const std::string kProgram = std::string("\x7F"
                                         "ELF\x02\x01\x01\0",
                                         8) +
                             "program code";
#endif

const char kConf[] =
    "server = 127.0.0.1:9\n"
    "archive_password = secret\n"
    "engine_public_key = RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3\n";

struct RoundTripCase {
    const char* Name;
    std::string Settings, Ca;
};

class TrailerRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// TrailerOf gives an empty result when a file has no trailer, the trailer when it has one, and
// throws ETrailerError when the trailer is damaged. WithoutTrailer cuts the bytes back to exactly
// the program.
TEST_P(TrailerRoundTrip, ReadsBackWhatWasAppendedAndStripsToTheProgram) {
    const TSetupTrailer trailer{GetParam().Settings, GetParam().Ca};
    const std::string file = kProgram + EncodeTrailer(trailer);
    const auto read = TrailerOf(file, "prog");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, trailer);
    EXPECT_EQ(WithoutTrailer(file, "prog"), kProgram);
    // A program without one, or with bytes after it that are no trailer, has none.
    EXPECT_FALSE(TrailerOf(kProgram, "prog"));
    // A trailer counts only if it ends the file, so trailing bytes make this "no trailer" rather
    // than an error.
    EXPECT_FALSE(TrailerOf(file + "tail bytes that are not a trailer", "prog"));
}

// BinaryBytes uses explicit lengths so NUL, 0xFF and 0x1A go through the encoding unchanged.
INSTANTIATE_TEST_SUITE_P(
    Trailers, TrailerRoundTrip,
    ::testing::Values(RoundTripCase{"SettingsOnly", kConf, ""},
                      RoundTripCase{"WithAuthority", kConf, "-----BEGIN CERTIFICATE-----\n"},
                      RoundTripCase{"BinaryBytes", std::string("a\0=\xFF\n", 5),
                                    std::string("\0\x1A", 2)},
                      RoundTripCase{"Empty", "", ""}),
    [](const auto& row) { return std::string(row.param.Name); });

struct DamageCase {
    const char* Name;
    // Changes a stamped file (program + trailer of kConf) at the given distance from its end.
    size_t FromEnd;
    char NewByte;
    bool CutFront; // instead: cut the file's front away so the trailer outgrows it
    const char* Why;
};

class DamagedTrailer : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedTrailer, IsAnErrorNamingTheFile) {
    const DamageCase& c = GetParam();
    std::string file = kProgram + EncodeTrailer({kConf, "CA"});
    if (c.CutFront) {
        // Cuts away the program and the first 10 trailer bytes. The footer stays intact, but the
        // sizes it states now add up to more than the file holds.
        file = file.substr(kProgram.size() + 10);
    } else {
        // Overwrites one byte. For example, FromEnd 12 hits the first byte of the CRC in the
        // layout described below.
        file[file.size() - c.FromEnd] = c.NewByte;
    }
    try {
        // The second argument is only the name used in messages, and it must appear in quotes.
        TrailerOf(file, "/games/tarnwick-setup");
        FAIL() << "no error";
    } catch (const ETrailerError& error) {
        EXPECT_NE(error.Message.find("\"/games/tarnwick-setup\""), std::string::npos)
            << error.Message;
        EXPECT_NE(error.Message.find(c.Why), std::string::npos) << error.Message;
    }
}

// The footer: format (24 from the end), settings size (20), CA size (16), CRC (12), magic.
INSTANTIATE_TEST_SUITE_P(
    Trailers, DamagedTrailer,
    ::testing::Values(DamageCase{"SettingsByte", 30, 'X', false, "check sum"},
                      DamageCase{"CrcByte", 12, '\x55', false, "check sum"},
                      DamageCase{"CaSizeGrown", 16, '\x03', false, "check sum"},
                      DamageCase{"SettingsSizeHuge", 17, '\x7F', false, "larger than any"},
                      DamageCase{"ForeignFormat", 24, '\x02', false, "format 2"},
                      DamageCase{"CutShort", 0, 0, true, "shorter than"}),
    [](const auto& row) { return std::string(row.param.Name); });

class SettingsSources : public testfiles::TempFolderTest {
protected:
    std::string Conf(const std::string& server) const {
        std::string text = kConf;
        // 11 is the length of the server value in kConf, so only that value is replaced.
        return text.replace(text.find("127.0.0.1:9"), 11, server);
    }
    // A program stamped with server's settings (and an authority) by --make-setup's work.
    std::string Stamped(const std::string& server, const std::string& ca = "") {
        WriteFile(Path("bare"), kProgram);
        std::string conf = Conf(server);
        if (!ca.empty()) {
            WriteFile(Path("ca.pem"), ca);
            conf += "ca_file = " + Path("ca.pem") + "\n";
        }
        WriteFile(Path("stamp.conf"), conf);
        std::filesystem::create_directories(Path("dist"));
        // The arguments are, in order, the settings file, the bare program and the output path.
        MakeSetupProgram(Path("stamp.conf"), Path("bare"), Path("dist/tarnwick-setup"));
        return Path("dist/tarnwick-setup");
    }
};

// When no separate file is named, the test passes the beside path twice. Origin is the winning
// file's path, or "the settings inside" plus the program for stamped settings. SettingsOrigin()
// must report the same origin after each load.
TEST_F(SettingsSources, AFileBesideOrNamedComesBeforeTheStampedSettings) {
    const std::string program = Stamped("stamped:1");
    const std::string beside = Path("dist/setup.conf"), named = Path("named.conf");
    WriteFile(named, Conf("named:3"));
    struct Case {
        bool Beside, Named;
        std::string Server, Origin, Note;
    } cases[] = {
        {false, false, "stamped:1", "the settings inside " + program, ""},
        {true, false, "beside:2", beside, "setup.conf beside it takes precedence"},
        {false, true, "named:3", named, "TARNWICK_SETUP_CONF takes precedence"},
        {true, true, "named:3", named, "TARNWICK_SETUP_CONF takes precedence"},
    };
    for (const Case& c : cases) {
        // Removes the beside file each round so no case inherits the previous one's file.
        std::filesystem::remove(beside);
        if (c.Beside) WriteFile(beside, Conf("beside:2"));
        const TSettingsSource source =
            LoadSetupSettingsFrom(c.Named ? named : beside, beside, program);
        EXPECT_EQ(source.Settings.Server, c.Server);
        EXPECT_EQ(source.Origin, c.Origin);
        EXPECT_EQ(SettingsOrigin(), c.Origin);
        EXPECT_NE(source.LogLine.find(c.Origin), std::string::npos) << source.LogLine;
        EXPECT_NE(source.LogLine.find(c.Note), std::string::npos) << source.LogLine;
    }
}

// The bare program has no trailer and nothing is beside it, so the error names the file that was
// looked for.
TEST_F(SettingsSources, WithoutAnySourceTheMissingFileBesideIsNamed) {
    WriteFile(Path("bare"), kProgram);
    try {
        LoadSetupSettingsFrom(Path("setup.conf"), Path("setup.conf"), Path("bare"));
        FAIL() << "no error";
    } catch (const ESettingsError& error) {
        EXPECT_NE(error.Message.find(Path("setup.conf")), std::string::npos) << error.Message;
    }
}

TEST_F(SettingsSources, TheStampedAuthorityBecomesAFileOfTheSameBytes) {
    const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    const std::string program = Stamped("https://stamped", pem);
    // With the original CA file deleted, CaFile must point to a new file written from the
    // trailer's bytes.
    std::filesystem::remove(Path("ca.pem"));
    const TSettingsSource source =
        LoadSetupSettingsFrom(Path("dist/setup.conf"), Path("dist/setup.conf"), program);
    ASSERT_NE(source.Settings.CaFile, "");
    EXPECT_NE(source.Settings.CaFile, Path("ca.pem"));
    EXPECT_EQ(ReadFile(source.Settings.CaFile), pem);
}

TEST_F(SettingsSources, StampingAStampedProgramReplacesItsSettings) {
    const std::string first = Stamped("first:1");
    WriteFile(Path("second.conf"), Conf("second:2"));
    MakeSetupProgram(Path("second.conf"), first, Path("again"));
    const std::string again = ReadFile(Path("again"));
    // Only the bare program remains once the trailer is stripped, so the old trailer was replaced,
    // not stacked under the new one.
    EXPECT_EQ(WithoutTrailer(again, "again"), kProgram);
    const auto trailer = ReadProgramTrailer(Path("again"));
    ASSERT_TRUE(trailer);
    EXPECT_EQ(trailer->Settings, Conf("second:2"));
}

TEST_F(SettingsSources, StampingRefusesWhatCannotMakeASetup) {
    WriteFile(Path("bare"), kProgram);
    WriteFile(Path("text"), "not a program");
    WriteFile(Path("good.conf"), kConf);
    WriteFile(Path("short.conf"), "server = x\n");
    WriteFile(Path("ca.conf"), std::string(kConf) + "ca_file = " + Path("no-ca.pem") + "\n");
    std::string damaged = kProgram + EncodeTrailer({kConf, ""});
    // Flips the lowest bit of the first trailer byte, so the trailer fails its check and the
    // program counts as damaged.
    damaged[kProgram.size()] ^= 1;
    WriteFile(Path("damaged"), damaged);
    const struct {
        std::string Conf, Program, Named;
    } cases[] = {
        {Path("good.conf"), Path("text"), Path("text")},
        {Path("good.conf"), Path("none"), Path("none")},
        {Path("short.conf"), Path("bare"), "archive_password"},
        {Path("ca.conf"), Path("bare"), Path("no-ca.pem")},
        {Path("missing.conf"), Path("bare"), Path("missing.conf")},
        {Path("good.conf"), Path("damaged"), Path("damaged")},
    };
    for (const auto& c : cases) {
        try {
            MakeSetupProgram(c.Conf, c.Program, Path("out"));
            ADD_FAILURE() << "stamped " << c.Program << " with " << c.Conf;
        } catch (const Exception& error) {
            EXPECT_NE(error.Message.find(c.Named), std::string::npos) << error.Message;
        }
        // A refused stamping never leaves an output file behind.
        EXPECT_FALSE(std::filesystem::exists(Path("out")));
    }
}

} // namespace
