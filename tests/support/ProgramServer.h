#pragma once

#include "modules/core/Globals.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/StandinServer.h"

#include <filesystem>
#include <memory>

namespace Kest::Test
{
/** Points the program's catalogue server address and its trusted CA at a stand-in server for
    its lifetime, and puts the old values back afterwards. */
class ProgramServerScope
{
public:
    explicit ProgramServerScope (const StandinServer& server) : previousServerBase (serverBase)
    {
        Kest::setTrustedCaFile (juce::File (server.caFile()));
        serverBase = juce::String (server.baseUrl());
    }

    ~ProgramServerScope()
    {
        serverBase = previousServerBase;
        Kest::setTrustedCaFile ({});
    }

    ProgramServerScope (const ProgramServerScope&) = delete;
    ProgramServerScope& operator= (const ProgramServerScope&) = delete;

private:
    juce::String previousServerBase;
};

/** A suite sharing one stand-in server that serves the given fixtures and that the program
    talks to (server address and trusted CA) while the suite runs. */
class ProgramServerSuite : public StandinServerSuite
{
protected:
    /** A writer for the suite's own fixture folder, which lives until the suite stops. */
    static FixtureWriter newFixtures (const juce::String& prefix)
    {
        fixtureFolder() = std::make_unique<ScratchFolder> (prefix);
        return FixtureWriter (fixtureFolder()->file().getFullPathName().toStdString());
    }

    static void startForProgram (const std::filesystem::path& fixturesDir)
    {
        StandinOptions options;
        options.fixturesDir = fixturesDir;
        startShared (options);
        programServer() = std::make_unique<ProgramServerScope> (server());
    }

    static void stopForProgram()
    {
        programServer().reset();
        stopShared();
        fixtureFolder().reset();
    }

    static void TearDownTestSuite() { stopForProgram(); }

private:
    static std::unique_ptr<ScratchFolder>& fixtureFolder()
    {
        static std::unique_ptr<ScratchFolder> folder;
        return folder;
    }

    static std::unique_ptr<ProgramServerScope>& programServer()
    {
        static std::unique_ptr<ProgramServerScope> scope;
        return scope;
    }
};
} // namespace Kest::Test
