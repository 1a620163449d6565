/*
 * Checks TSettings::Parse and TSetupSettings::Load. Parse turns the text of a settings file into
 * key lookups through Value and Has, and reports problems as ESettingsError messages that name the
 * file passed to it. Load reads the file that SetupConfFileName picks into its Server,
 * ArchivePassword and EnginePublicKey fields.
 */
#include "platform/Settings.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

#include "tests/TestFiles.h"
#include "tests/TestSystem.h"

namespace fs = std::filesystem;

namespace {

TEST(Settings, ParsesKeyValueLinesCommentsAndBlanks) {
    // Lines end in CRLF or LF, comments may be indented, a key may follow a tab, and blanks around
    // keys and values are dropped.
    const std::string text =
        "# download server\r\n"
        "server = files.example.org:8080\r\n"
        "\n"
        "   # indented comment\n"
        "archive_password=pa#ss = word€\n"
        "\tengine_public_key =  RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3  \n"
        "server = later.example.org\n";
    const TSettings s = TSettings::Parse(text, "/etc/setup.conf");
    // The last line for a key wins; '#' inside a value is part of it.
    EXPECT_EQ(s.Value("server"), "later.example.org");
    // The line splits at its first '=', so a later '=' and the spaces inside the value stay.
    EXPECT_EQ(s.Value("archive_password"), "pa#ss = word€");
    EXPECT_EQ(s.Value("engine_public_key"),
              "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3");
    EXPECT_FALSE(s.Has("absent"));
}

TEST(Settings, ErrorsNameTheFileAndTheKey) {
    const struct {
        const char* text;
        const char* key;
        const char* message;
    } cases[] = {
        {"server = a\n", "archive_password",
         "The settings file \"/x/setup.conf\" has no value for the key \"archive_password\""},
        {"server =\n", "server",
         "The settings file \"/x/setup.conf\" has no value for the key \"server\""},
        {"server = a\nno equals sign\n", nullptr,
         "The settings file \"/x/setup.conf\" has a malformed line 2; expected \"key = value\""},
        {" = value\n", nullptr,
         "The settings file \"/x/setup.conf\" has a malformed line 1; expected \"key = value\""},
    };
    // A case with a key must parse and then throw from Value, for a missing key or an empty value.
    // A case without a key must throw from Parse itself, or ASSERT_NE fails it.
    for (const auto& c : cases) {
        try {
            const TSettings s = TSettings::Parse(c.text, "/x/setup.conf");
            ASSERT_NE(c.key, nullptr) << c.text;
            s.Value(c.key);
            FAIL() << "no error for " << c.text;
        } catch (const ESettingsError& e) {
            EXPECT_EQ(e.Message, c.message);
        }
    }
}

// What Notepad saves: UTF-8 with a byte-order mark, UTF-16 in either byte order.
TEST(Settings, ReadsByteOrderMarkedUtf8AndUtf16) {
    // The text holds a character beyond 16 bits, so its UTF-16 form needs a surrogate pair.
    const std::u16string text = u"server = h\u00e9te:80\r\narchive_password = \U0001F511x\r\n";
    const auto utf16 = [&](bool bigEndian) {
        std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (const char16_t unit : text) {
            const char hi = static_cast<char>(unit >> 8), lo = static_cast<char>(unit & 0xFF);
            // Each 16-bit unit goes out as two bytes, in the order that the byte-order mark at the
            // front announces.
            bytes += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
        }
        return bytes;
    };
    const std::string utf8 = "server = h\xC3\xA9te:80\r\narchive_password = \xF0\x9F\x94\x91x\r\n";
    // All four encodings (plain UTF-8, UTF-8 with a mark, and UTF-16 in both byte orders) must
    // give the same UTF-8 values.
    for (const std::string& raw : {utf8, "\xEF\xBB\xBF" + utf8, utf16(false), utf16(true)}) {
        const TSettings s = TSettings::Parse(raw, "/x/setup.conf");
        EXPECT_EQ(s.Value("server"), "h\xC3\xA9te:80");
        EXPECT_EQ(s.Value("archive_password"), "\xF0\x9F\x94\x91x");
    }
    // A lone surrogate or a byte left over is no text.
    for (const std::string& bad :
         {std::string("\xFF\xFEs\0=\0\x00\xD8", 8), std::string("\xFE\xFF\0s\0", 5)}) {
        // The first ends on a high surrogate with no partner, and the second has one byte left
        // after its last whole unit.
        EXPECT_THROW(TSettings::Parse(bad, "/x/setup.conf"), ESettingsError);
    }
}

TEST(Settings, LoadsTheFileTheEnvironmentNames) {
    const testfiles::TempFolder dir;
    const std::string file = dir / "custom.conf";
    testfiles::WriteFile(file, "server = 127.0.0.1:8000\narchive_password = pw\n"
                               "engine_public_key = key\n");

    {
        const testsys::ScopedEnv named("TARNWICK_SETUP_CONF", file);
        EXPECT_EQ(SetupConfFileName(), file);
        const TSetupSettings s = TSetupSettings::Load(SetupConfFileName());
        EXPECT_EQ(s.Server, "127.0.0.1:8000");
        EXPECT_EQ(s.ArchivePassword, "pw");
        EXPECT_EQ(s.EnginePublicKey, "key");
    }

    // Without the variable the file lies beside the running program.
    const testsys::ScopedEnv unset("TARNWICK_SETUP_CONF", std::nullopt);
    // Compared as fs::path values, element by element, not as raw strings.
    EXPECT_EQ(fs::path(SetupConfFileName()),
              fs::path(testsys::ExecutablePath()).parent_path() / "setup.conf");

    const std::string missing = dir / "absent.conf";
    try {
        TSetupSettings::Load(missing);
        FAIL() << "loaded a missing file";
    } catch (const ESettingsError& e) {
        // The message ends with the system's text for the failure.
        EXPECT_EQ(e.Message,
                  "Cannot read the settings file \"" + missing + "\": No such file or directory");
    }
}

} // namespace
