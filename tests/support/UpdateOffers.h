#pragma once

#include "tests/support/DemoCatalogue.h"
#include "tests/support/StandinServer.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <string>
#include <vector>

namespace Kest::Test
{
struct UpdateOffer
{
    const char* what;
    std::function<void()> offer;
};

/** Offers of version 3.2.0 whose installer address is not https://: the demo installer over
    plain HTTP, and the local path and the file address of a script made in `folder`, which
    would add a line to $KEST_INSTALLER_LOG as the demo installers do. */
inline std::vector<UpdateOffer> updateOffersNotOverHttps (StandinServer& server, const juce::File& folder)
{
    const auto script = folder.getChildFile ("local-setup.sh");
    script.replaceWithText ("#!/bin/sh\necho local >> \"$KEST_INSTALLER_LOG\"\n");
    script.setExecutePermission (true);

    const auto offerAt = [&server] (const juce::String& address)
    {
        return [&server, address] { server.setUpdateReply ({ { "version", "3.2.0" }, { "url_linux", address.toStdString() } }); };
    };
    return {
        { "plain HTTP", [&server] { server.offerUpdate ("3.2.0", std::string ("{{HTTP_BASE}}") + Demo::installer); } },
        { "local path", offerAt (script.getFullPathName()) },
        { "local file address", offerAt (juce::URL (script).toString (false)) },
    };
}
} // namespace Kest::Test
