/*
 * Tests of applyServerSettings and getAccountServerBase, with one parameterised suite each. Every
 * case writes its settings text to a file in a scratch folder, sets the environment through
 * ScopedEnvironment, applies the file and checks the process-wide values that result. Each fixture
 * records those globals when it is built and puts them back in TearDown, so no case leaks a server
 * into the tests that follow.
 */
#include <gtest/gtest.h>

#include "app/ServerSettings.h"
#include "modules/core/Globals.h"
#include "modules/core/JsonFile.h"
#include "tests/support/ScratchFolder.h"

using Kest::Test::ScopedEnvironment;

namespace
{
// One row of the table: the settings file's text, the two environment values and the server base
// and CA file expected after applying.
struct Case
{
    const char* name;
    juce::String settingsText;
    juce::String environmentBase, environmentCa;
    juce::String expectedBase;
    juce::String expectedCa; // relative paths are in the data folder
};

// Both values are put in place before each apply, so a case that expects them shows that nothing
// was taken from the settings.
const juce::String before = "https://before.example";
const juce::String beforeCa = "/before/ca.pem";

// Makes gtest name a failing case by its name instead of dumping the struct's bytes.
void PrintTo (const Case& c, std::ostream* out) { *out << c.name; }

class ServerSettings : public ::testing::TestWithParam<Case>
{
protected:
    void TearDown() override
    {
        serverBase = savedBase;
        Kest::setTrustedCaFile (savedCa);
    }

    // Member initialisers run when the fixture is built, before the test body sets serverBase and
    // the CA file to the case's values.
    juce::String savedBase = serverBase;
    juce::File savedCa = Kest::getTrustedCaFile();
    Kest::Test::ScratchFolder scratch { "kest-server-settings" };
};
} // namespace

TEST_P (ServerSettings, SettingsApplyUnlessTheEnvironmentNamesTheServer)
{
    const auto& c = GetParam();
    ScopedEnvironment base ("KEST_SERVER_BASE", c.environmentBase);
    ScopedEnvironment ca ("KEST_CA_FILE", c.environmentCa);
    serverBase = before;
    Kest::setTrustedCaFile (juce::File (beforeCa));

    const auto file = scratch / "settings.json";
    ASSERT_TRUE (file.replaceWithText (c.settingsText));
    Kest::JsonFile settings (file);
    applyServerSettings (settings);

    EXPECT_EQ (serverBase, c.expectedBase);
    // getChildFile returns an absolute path unchanged and resolves a relative one in the data
    // folder, so "certs/ca.pem" is expected at dataFolder/certs/ca.pem.
    EXPECT_EQ (Kest::getTrustedCaFile(), dataFolder.getChildFile (c.expectedCa));
}

INSTANTIATE_TEST_SUITE_P (
    Cases, ServerSettings,
    ::testing::Values (
        Case { "NoSettings", "{}", "", "", before, beforeCa },
        Case { "SettingsTakeEffect", R"({"serverBase": "https://catalogue.example:8443/", "caFile": "/etc/kest/ca.pem"})", "", "",
               "https://catalogue.example:8443", "/etc/kest/ca.pem" },
        Case { "RelativeCaIsInTheDataFolder", R"({"caFile": "certs/ca.pem"})", "", "", before, "certs/ca.pem" },
        Case { "EnvironmentWins", R"({"serverBase": "https://catalogue.example", "caFile": "/etc/kest/ca.pem"})",
               "https://env.example", "/env/ca.pem", before, beforeCa },
        Case { "EnvironmentWinsForOneOnly", R"({"serverBase": "https://catalogue.example", "caFile": "/etc/kest/ca.pem"})",
               "https://env.example", "", before, "/etc/kest/ca.pem" },
        Case { "PlainHttpIsRefused", R"({"serverBase": "http://catalogue.example"})", "", "", before, beforeCa },
        Case { "NoHostIsRefused", R"({"serverBase": "https:///products"})", "", "", before, beforeCa },
        Case { "EmptyValuesChangeNothing", R"({"serverBase": "", "caFile": ""})", "", "", before, beforeCa }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
namespace
{
struct AccountCase
{
    const char* name;
    juce::String catalogueBase, settingsText, environment;
    juce::String expected;
};

void PrintTo (const AccountCase& c, std::ostream* out) { *out << c.name; }

class AccountServer : public ::testing::TestWithParam<AccountCase>
{
protected:
    void TearDown() override
    {
        // No account server of the settings is left for later tests.
        const auto file = scratch / "empty.json";
        file.replaceWithText ("{}");
        // As the NoSettings case shows, an empty object leaves the server base and CA file as they
        // are.
        applyServerSettings (Kest::JsonFile (file));
        serverBase = savedBase;
    }

    juce::String savedBase = serverBase;
    Kest::Test::ScratchFolder scratch { "kest-account-server" };
};
} // namespace

TEST_P (AccountServer, CatalogueOriginUnlessNamedElsewhere)
{
    const auto& c = GetParam();
    ScopedEnvironment base ("KEST_SERVER_BASE", {});
    ScopedEnvironment account ("KEST_ACCOUNT_SERVER_BASE", c.environment);
    serverBase = c.catalogueBase;

    const auto file = scratch / "settings.json";
    ASSERT_TRUE (file.replaceWithText (c.settingsText));
    applyServerSettings (Kest::JsonFile (file));

    EXPECT_EQ (getAccountServerBase(), c.expected);
}

INSTANTIATE_TEST_SUITE_P (
    Cases, AccountServer,
    ::testing::Values (
        AccountCase { "CatalogueOrigin", "https://catalogue.example:8443", "{}", "", "https://catalogue.example:8443" },
        AccountCase { "CataloguePathIsNotPartOfTheOrigin", "https://catalogue.example/api/v2", "{}", "", "https://catalogue.example" },
        AccountCase { "SettingNamesAnother", "https://catalogue.example", R"({"accountServerBase": "https://account.example/"})", "",
                      "https://account.example" },
        AccountCase { "PlainHttpSettingIsIgnored", "https://catalogue.example", R"({"accountServerBase": "http://account.example"})",
                      "", "https://catalogue.example" },
        AccountCase { "EnvironmentWins", "https://catalogue.example", R"({"accountServerBase": "https://account.example"})",
                      "https://env.example", "https://env.example" }),
    [] (const auto& info) { return std::string (info.param.name); });
