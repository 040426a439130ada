#include "tests/support/TestEnvironment.h"

#include "modules/core/Globals.h"
#include "modules/platform/Elevation.h"
#include "modules/platform/Folders.h"
#include "tests/support/ScratchFolder.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace Kest::Test
{
namespace
{
juce::File makeScratchRoot()
{
    auto base = juce::File::getSpecialLocation (juce::File::tempDirectory);
    auto root = base.getChildFile ("kest-test-" + juce::String ((int) ::getpid()) + "-"
                                   + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()));
    root.createDirectory();
    return root;
}

/** No test may reach the real elevation: where polkit answers, it would start this test binary
    with administrator rights. Tests that elevate install their own elevator. */
struct NoElevation : public Kest::Platform::Elevator
{
    Result runElevated (const juce::File&, const juce::StringArray&, const std::function<bool()>&) override { return { Outcome::failed, -1 }; }
};

void setEnvironment (const char* name, const juce::File& folder)
{
    folder.createDirectory();
    ::setenv (name, folder.getFullPathName().toRawUTF8(), 1);
}
} // namespace

ScopedTestEnvironment::ScopedTestEnvironment()
    : scratch (makeScratchRoot()),
      keep (std::getenv ("KEST_KEEP_TEST_FILES") != nullptr)
{
    setEnvironment ("KEST_DATA_DIR", scratch.getChildFile ("data"));
    setEnvironment ("KEST_SHARED_DIR", scratch.getChildFile ("shared"));
    setEnvironment ("KEST_PLUGIN_ROOT", scratch.getChildFile ("system"));
    setEnvironment ("KEST_APPDATA_DIR", scratch.getChildFile ("appdata"));
    setEnvironment ("KEST_DESKTOP_DIR", scratch.getChildFile ("desktop"));
    // The scratch folders may lie in a temporary folder: none counts as volatile unless a test
    // names its own.
    ::setenv ("KEST_VOLATILE_DIRS", "", 1);
    // A home of this process: whatever reads the home or the user's XDG folders (the default
    // library folders, the documents folder, caches of the libraries we use) writes below it,
    // never into the home of whoever runs the tests.
    const auto home = scratch.getChildFile ("home");
    setEnvironment ("HOME", home);
    setEnvironment ("XDG_CONFIG_HOME", home.getChildFile (".config"));
    setEnvironment ("XDG_DATA_HOME", home.getChildFile (".local/share"));
    setEnvironment ("XDG_STATE_HOME", home.getChildFile (".local/state"));
    setEnvironment ("XDG_CACHE_HOME", home.getChildFile (".cache"));
    // Named events and the single-instance mutex live in the per-user runtime folder: one of
    // this process (and the processes it starts) alone, private as the system makes it, so that
    // test binaries running side by side never hear each other's events or answers.
    const auto runtime = scratch.getChildFile ("runtime");
    setEnvironment ("XDG_RUNTIME_DIR", runtime);
    ::chmod (runtime.getFullPathName().toRawUTF8(), 0700);
    dataFolder = Kest::Platform::dataFolder();
    Kest::Platform::Elevator::setCurrent (std::make_shared<NoElevation>());
}

ScopedTestEnvironment::~ScopedTestEnvironment()
{
    if (! keep)
        removeFolder (scratch);
}
} // namespace Kest::Test
