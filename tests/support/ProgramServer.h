#pragma once

#include "modules/core/Globals.h"
#include "tests/support/StandinServer.h"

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
} // namespace Kest::Test
